#include "tests/gui/qt_test_environment.h"

#include <gtest/gtest.h>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <memory>

#include "tests/support/temp_folder.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        configHome = std::make_unique<TempFolder>("tarvik-gui-config");
        const std::string& folder = configHome->Path();
        setenv("XDG_CONFIG_HOME", folder.substr(0, folder.size() - 1).c_str(), 1);
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("TarvikUpdater"));
    }

    void TearDown() override {
        app.reset();
        configHome.reset();
    }

private:
    int argc = 1;
    char name[16] = "tarvik-gui-test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<TempFolder> configHome;
    std::unique_ptr<QApplication> app;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void SaveScreenshot(QWidget* widget, const std::string& language, const std::string& name) {
    const QString folder =
        QStringLiteral(TARVIK_SCREENSHOT_DIR "/") + QString::fromStdString(language);
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + QString::fromStdString(name) +
                        QStringLiteral(".png"));
}
