#include "app/connect_property_page.h"

#include <QtCore/QSettings>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>

#include "app/mask_edit.h"
#include "app/page_controls.h"
#include "app/settings.h"
#include "app/updater_property_sheet.h"
#include "platform/serial_port_probe.h"
#include "resources/ui_strings.h"
#include "update/display_text.h"

namespace {

QString Text(int controlId, const std::string& language) {
    return QString::fromStdString(LoadDialogText(IDD_CONNECT_PAGE, controlId, language));
}

// Words for a port that is present but cannot be opened now.
int PortAccessHintId(SerialOpenStatus status) {
    const bool present =
        status == SerialOpenStatus::kNoPermission || status == SerialOpenStatus::kInUse;
    return present ? PortOpenReasonId(status) : 0;
}

QString PortEntryText(const SerialPortInfo& port, const std::string& language) {
    QString text = QStringLiteral("COM%1 (%2)")
                       .arg(port.portNumber)
                       .arg(QString::fromStdString(port.resolvedPath));
    const int hint = PortAccessHintId(port.access.status);
    if (hint != 0) {
        text += QStringLiteral(": ") + QString::fromStdString(LoadResString(hint, language));
    }
    return text;
}

}  // namespace

std::vector<CConnectPropertyPage::PortEntry> CConnectPropertyPage::PortEntries(
    const std::string& language) {
    std::vector<PortEntry> entries;
    for (const SerialPortInfo& port : ProbeSerialPorts()) {
        if (port.portNumber < 1 || port.portNumber > kMaxListedComPort) {
            continue;
        }
        // The list is sorted by the port's name, so COM10 stands before COM2.
        const QString name = QStringLiteral("COM%1").arg(port.portNumber);
        auto at = entries.begin();
        while (at != entries.end() && QStringLiteral("COM%1").arg(at->portNumber) < name) {
            ++at;
        }
        entries.insert(at, PortEntry{PortEntryText(port, language), port.portNumber});
    }
    return entries;
}

CConnectPropertyPage::CConnectPropertyPage(const std::string& language) : m_strLanguage(language) {
    setTitle(QString::fromStdString(LoadResString(IDS_HEADER_TITLE, language)));
    setSubTitle(QString::fromStdString(LoadResString(IDS_SUBTITLE_CONNECT, language)));

    const auto settings = OpenUserSettings();
    m_nSerialPort = settings->value(QStringLiteral("SerialPort"), 1).toInt();
    m_strTcpAddress =
        settings->value(QStringLiteral("TcpAddress"), QString()).toString().toStdString();
    m_nTcpPort = settings->value(QStringLiteral("TcpPort"), 0).toInt();
    m_nConnectionType = settings->value(QStringLiteral("ConnectionType"), 0).toInt();

    m_radioSerial = new QRadioButton(Text(1002, language), this);
    m_comboPort = new QComboBox(this);
    m_comboPort->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The list is never narrower than its longest entry.
    m_comboPort->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_radioTcp = new QRadioButton(Text(1004, language), this);
    m_labelAddress = new QLabel(Text(1007, language), this);
    m_editAddress = new QLineEdit(this);
    m_editAddress->setEnabled(false);
    m_labelPort = new QLabel(Text(1008, language), this);
    m_editPort = new CMaskEdit(this);
    m_editPort->setEnabled(false);
    // Room for five digits and the edit's frame, at the font in use.
    m_editPort->setMaximumWidth(
        m_editPort->fontMetrics().horizontalAdvance(QStringLiteral("000000")) +
        m_editPort->minimumSizeHint().width());
    m_radioSerial->setAutoExclusive(false);
    m_radioTcp->setAutoExclusive(false);
    NameControls({{m_radioSerial, "m_radioSerial"},
                  {m_comboPort, "m_comboPort"},
                  {m_radioTcp, "m_radioTcp"},
                  {m_labelAddress, "m_labelAddress"},
                  {m_editAddress, "m_editAddress"},
                  {m_labelPort, "m_labelPort"},
                  {m_editPort, "m_editPort"}});

    auto* grid = new QGridLayout(this);
    grid->setColumnMinimumWidth(0, 16);
    grid->addWidget(m_radioSerial, 0, 0, 1, 3);
    grid->addWidget(new QLabel(Text(-1, language), this), 1, 1);
    grid->addWidget(m_comboPort, 1, 2, Qt::AlignLeft);
    grid->setRowMinimumHeight(2, 8);
    grid->addWidget(m_radioTcp, 3, 0, 1, 3);
    grid->addWidget(m_labelAddress, 4, 1);
    grid->addWidget(m_editAddress, 4, 2);
    grid->addWidget(m_labelPort, 5, 1);
    grid->addWidget(m_editPort, 5, 2, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(6, 1);

    connect(m_radioSerial, &QRadioButton::clicked, this, &CConnectPropertyPage::OnSerialClicked);
    connect(m_comboPort, &QComboBox::activated, this,
            [this](int index) { m_nChosenPort = m_comboPort->itemData(index).toInt(); });
    // Listing looks at the system's device tables and opens no port, so it
    // costs little enough to run on this thread every second.
    m_timerPorts.setInterval(kPortListRefreshMs);
    connect(&m_timerPorts, &QTimer::timeout, this, &CConnectPropertyPage::RefreshPortList);
}

void CConnectPropertyPage::OnSetActive() {
    QMetaObject::invokeMethod(
        this, [this] { m_pSheet->SetWizardButtons(false, true); }, Qt::QueuedConnection);
    m_editPort->SetAcceptedChars("0123456789");
    m_nChosenPort = m_nSerialPort;
    FillPortList(m_nSerialPort);
    m_timerPorts.start();
    m_editAddress->setText(QString::fromStdString(m_strTcpAddress));
    if (m_nTcpPort != 0) {
        m_editPort->setText(QString::number(m_nTcpPort));
    }
    m_nConnectionType = 0;
    m_radioTcp->setEnabled(false);
    ApplyControlStates();
}

void CConnectPropertyPage::FillPortList(int portToSelect) {
    ShowPortEntries(PortEntries(m_strLanguage), portToSelect);
}

void CConnectPropertyPage::ShowPortEntries(const std::vector<PortEntry>& entries,
                                           int portToSelect) {
    m_comboPort->clear();
    for (const PortEntry& entry : entries) {
        m_comboPort->addItem(entry.text, entry.portNumber);
    }
    m_comboPort->setCurrentIndex(m_comboPort->findData(portToSelect));
    if (m_pSheet != nullptr) {
        m_pSheet->KickIdle();
    }
}

void CConnectPropertyPage::RefreshPortList() {
    if (!isVisible()) {
        m_timerPorts.stop();
        return;
    }
    const std::vector<PortEntry> entries = PortEntries(m_strLanguage);
    // Rebuilt only when something changed, so that an open drop-down list is
    // not closed under the user's pointer every second.
    bool same = static_cast<int>(entries.size()) == m_comboPort->count();
    for (int i = 0; same && i < m_comboPort->count(); ++i) {
        same = entries[i].text == m_comboPort->itemText(i) &&
               entries[i].portNumber == m_comboPort->itemData(i).toInt();
    }
    if (same) {
        return;
    }
    const int index = m_comboPort->currentIndex();
    ShowPortEntries(entries, index >= 0 ? m_comboPort->itemData(index).toInt() : m_nChosenPort);
}

void CConnectPropertyPage::ApplyControlStates() {
    m_radioSerial->setChecked(m_nConnectionType == 0);
    m_radioTcp->setChecked(m_nConnectionType == 1);
    m_comboPort->setEnabled(m_nConnectionType == 0);
    for (QWidget* w : {static_cast<QWidget*>(m_labelAddress), static_cast<QWidget*>(m_editAddress),
                       static_cast<QWidget*>(m_labelPort), static_cast<QWidget*>(m_editPort)}) {
        w->setEnabled(m_nConnectionType == 1);
    }
}

void CConnectPropertyPage::OnSerialClicked() {
    if (m_radioSerial->isChecked()) {
        m_nConnectionType = 0;
    }
    ApplyControlStates();
}

bool CConnectPropertyPage::HasPorts() const {
    return m_comboPort->count() > 0;
}

void CConnectPropertyPage::SelectPort(int portNumber) {
    m_nChosenPort = portNumber;
    m_comboPort->setCurrentIndex(m_comboPort->findData(portNumber));
}

bool CConnectPropertyPage::OnKillActive() {
    m_timerPorts.stop();
    const int index = m_comboPort->currentIndex();
    m_nSerialPort = index >= 0 ? m_comboPort->itemData(index).toInt() : -1;
    OpenUserSettings()->setValue(QStringLiteral("SerialPort"), m_nSerialPort);
    return true;
}

bool CConnectPropertyPage::validatePage() {
    return OnKillActive();
}
