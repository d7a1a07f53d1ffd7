/*
 * Shows the wizard's first page, where the user picks a serial port, and passes each choice to the
 * sheet's flow, which decides what is listed, selected and enabled. The constructor reads the
 * stored port and TCP/IP values from the user settings and builds the controls. OnSetActive hands
 * those values to the sheet, fills the port list and starts a timer that probes the ports again
 * while the page is shown. Draw sets the texts and option states the flow gives. OnKillActive,
 * which validatePage also runs, stops the timer and stores the port the flow returns; m_pSheet
 * must be set before the page is shown, as most methods use it without a check.
 */
#include "app/connect_property_page.h"

#include <QtCore/QSettings>
#include <QtWidgets/QAbstractButton>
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

// Probes the ports anew on every call; the flow drops numbers out of range, adds access hints and
// sorts by port number.
std::vector<PortEntry> CConnectPropertyPage::PortEntries() const {
    return m_pSheet->Flow().PortList(ProbeSerialPorts());
}

CConnectPropertyPage::CConnectPropertyPage() {
    const auto settings = OpenUserSettings();
    // Defaults when nothing is stored yet: serial port 1, no address, TCP port 0, which Draw
    // leaves blank, and connection type 0, the value Draw sets when TCP/IP is not checked.
    m_nSerialPort = settings->value(QStringLiteral("SerialPort"), 1).toInt();
    m_strTcpAddress =
        settings->value(QStringLiteral("TcpAddress"), QString()).toString().toStdString();
    m_nTcpPort = settings->value(QStringLiteral("TcpPort"), 0).toInt();
    m_nConnectionType = settings->value(QStringLiteral("ConnectionType"), 0).toInt();

    m_radioSerial = new QRadioButton(this);
    m_labelComPort = new QLabel(this);
    m_comboPort = new QComboBox(this);
    m_comboPort->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The list is never narrower than its longest entry.
    m_comboPort->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_radioTcp = new QRadioButton(this);
    m_labelAddress = new QLabel(this);
    m_editAddress = new QLineEdit(this);
    // The TCP/IP fields start greyed; only Draw enables them, as the flow's options say.
    m_editAddress->setEnabled(false);
    m_labelPort = new QLabel(this);
    m_editPort = new CMaskEdit(this);
    m_editPort->setEnabled(false);
    // Room for five digits and the edit's frame, at the font in use.
    m_editPort->setMaximumWidth(
        m_editPort->fontMetrics().horizontalAdvance(QStringLiteral("000000")) +
        m_editPort->minimumSizeHint().width());
    // Neither radio button unchecks the other by itself: their checked states come from Draw
    // alone, and a click on the serial choice is answered by a redraw.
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
    grid->addWidget(m_labelComPort, 1, 1);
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
    // activated fires on the user's choice only, not on setCurrentIndex, so refilling the list
    // reports nothing to the flow; the item data is the port number ShowPortEntries stored.
    connect(m_comboPort, &QComboBox::activated, this, [this](int index) {
        m_pSheet->Flow().PortChosen(m_comboPort->itemData(index).toInt());
    });
    // Listing looks at the system's device tables and opens no port, so it
    // costs little enough to run on this thread every second.
    m_timerPorts.setInterval(kPortListRefreshMs);
    connect(&m_timerPorts, &QTimer::timeout, this, &CConnectPropertyPage::RefreshPortList);
}

void CConnectPropertyPage::OnSetActive() {
    m_pSheet->ConnectPageShown(m_strTcpAddress, m_nTcpPort, m_nSerialPort);
    m_editPort->SetAcceptedChars("0123456789");
    FillPortList(m_pSheet->Flow().PortToSelect(std::nullopt));
    // The timer runs only while the page is active: OnKillActive stops it, and RefreshPortList
    // stops it once the page is hidden.
    m_timerPorts.start();
}

void CConnectPropertyPage::Draw(const PageView& view, const ConnectOptionsView& options) {
    // operator[] on a const PageView uses at(), so every id read here, -1 included, must be in the
    // flow's Connect page view or the lookup throws.
    const std::pair<QAbstractButton*, int> buttons[] = {{m_radioSerial, 1002}, {m_radioTcp, 1004}};
    for (const auto& [button, id] : buttons) {
        button->setText(QString::fromStdString(view[id].text));
    }
    const std::pair<QLabel*, int> labels[] = {
        {m_labelComPort, -1}, {m_labelAddress, 1007}, {m_labelPort, 1008}};
    for (const auto& [label, id] : labels) {
        label->setText(QString::fromStdString(view[id].text));
    }
    m_nConnectionType = options.tcpChecked ? 1 : 0;
    m_radioSerial->setChecked(options.serialChecked);
    m_radioTcp->setChecked(options.tcpChecked);
    m_radioTcp->setEnabled(options.tcpChoiceEnabled);
    m_comboPort->setEnabled(options.portListEnabled);
    for (QWidget* w : {static_cast<QWidget*>(m_labelAddress), static_cast<QWidget*>(m_editAddress),
                       static_cast<QWidget*>(m_labelPort), static_cast<QWidget*>(m_editPort)}) {
        w->setEnabled(options.tcpFieldsEnabled);
    }
    m_editAddress->setText(QString::fromStdString(options.tcpAddressText));
    if (!options.tcpPortText.empty()) {
        m_editPort->setText(QString::fromStdString(options.tcpPortText));
    }
}

void CConnectPropertyPage::FillPortList(int portToSelect) {
    ShowPortEntries(PortEntries(), portToSelect);
}

void CConnectPropertyPage::ShowPortEntries(const std::vector<PortEntry>& entries,
                                           int portToSelect) {
    m_comboPort->clear();
    for (const PortEntry& entry : entries) {
        m_comboPort->addItem(QString::fromStdString(entry.text), entry.portNumber);
    }
    // findData gives -1 when portToSelect is not listed, which leaves nothing selected;
    // OnKillActive then reports no port.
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
    const std::vector<PortEntry> entries = PortEntries();
    // Rebuilt only when something changed, so that an open drop-down list is
    // not closed under the user's pointer every second.
    bool same = static_cast<int>(entries.size()) == m_comboPort->count();
    // Same count, then the same text and port number at each index; any difference, such as an
    // access hint that appeared, rebuilds the whole list.
    for (int i = 0; same && i < m_comboPort->count(); ++i) {
        same = QString::fromStdString(entries[i].text) == m_comboPort->itemText(i) &&
               entries[i].portNumber == m_comboPort->itemData(i).toInt();
    }
    if (same) {
        return;
    }
    // The current port, if any, goes to the flow, which says which entry the new list selects.
    const int index = m_comboPort->currentIndex();
    ShowPortEntries(
        entries,
        m_pSheet->Flow().PortToSelect(
            index >= 0 ? std::optional<int>(m_comboPort->itemData(index).toInt()) : std::nullopt));
}

void CConnectPropertyPage::OnSerialClicked() {
    // The only choice there is: the click keeps it checked.
    m_pSheet->DrawConnectPage();
}

bool CConnectPropertyPage::HasPorts() const {
    return m_comboPort->count() > 0;
}

void CConnectPropertyPage::SelectPort(int portNumber) {
    // The flow is told here as the activated handler would, because setCurrentIndex emits no
    // activated signal.
    m_pSheet->Flow().PortChosen(portNumber);
    m_comboPort->setCurrentIndex(m_comboPort->findData(portNumber));
}

bool CConnectPropertyPage::OnKillActive() {
    m_timerPorts.stop();
    const int index = m_comboPort->currentIndex();
    // No selection gives nullopt, the flow returns -1, and -1 is what gets stored as the user's
    // port.
    m_nSerialPort = m_pSheet->Flow().ConnectPageLeft(
        index >= 0 ? std::optional<int>(m_comboPort->itemData(index).toInt()) : std::nullopt);
    OpenUserSettings()->setValue(QStringLiteral("SerialPort"), m_nSerialPort);
    return true;
}

bool CConnectPropertyPage::validatePage() {
    // Pressing Next runs the same stop-and-store as leaving the page, so the choice is saved
    // before the wizard moves on.
    return OnKillActive();
}
