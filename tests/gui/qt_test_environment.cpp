/*
 * Builds one QApplication for the whole test program on the offscreen platform, with a configured
 * screen and a private per-user settings folder, and offers WaitFor and SaveScreenshot to the
 * tests. The global environment's SetUp runs before any test, so fixtures can create widgets;
 * TearDown destroys the application before its folder is removed.
 */
#include "tests/gui/qt_test_environment.h"

#include <gtest/gtest.h>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "tests/support/temp_folder.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        configHome = std::make_unique<TempFolder>("tarvik-gui-config");
        const std::string& folder = configHome->Path();
        // A laptop's full-HD screen: at scale 2 it is 960 by 540, so that a
        // window the size a technician's screen allows is not clipped to the
        // offscreen platform's default of 800 by 600 pixels.
        const std::string screen = folder + "offscreen-screen.json";
        // The screen file is written before QApplication is built, because the platform plugin
        // reads it then.
        std::ofstream(screen) << R"({"screens": [{"name": "laptop", "x": 0, "y": 0, )"
                              << R"("width": 1920, "height": 1080, "logicalDpi": 96, )"
                              << R"("logicalBaseDpi": 96, "dpr": 1}]})";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str(), 1);
        // folder ends in a separator (the screen path is folder plus a bare name), so its last
        // character is cut off here.
        setenv("XDG_CONFIG_HOME", folder.substr(0, folder.size() - 1).c_str(), 1);
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("TarvikUpdater"));
    }

    void TearDown() override {
        // The application goes first, while the settings folder it may still use exists.
        app.reset();
        configHome.reset();
    }

private:
    // QApplication keeps references to argc and argv, so they live in the environment as long as
    // app does.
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
            // On timeout done is asked once more, so a condition met during the last sleep still
            // counts as met.
            return done();
        }
        // At most 20 ms of events per round, then a 2 ms pause so the loop does not spin.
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
