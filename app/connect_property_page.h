#pragma once

#include <QtCore/QTimer>
#include <QtWidgets/QWizardPage>

#include <string>
#include <vector>

#include "app/flow/wizard_flow.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class CMaskEdit;
class CUpdaterPropertySheet;

// First page: the user picks the serial port; the choice is kept per user
// between runs. The TCP/IP choice is shown greyed with the stored values. Its
// controls are named (objectName) after their members.
class CConnectPropertyPage : public QWizardPage {
    Q_OBJECT
public:
    CConnectPropertyPage();

    void OnSetActive();
    bool OnKillActive();
    // The fixed texts and the option controls as the flow says.
    void Draw(const PageView& view, const ConnectOptionsView& options);

    // The Next rule: the page is valid when the port list has an entry.
    bool HasPorts() const;
    // Selects COMn in the port list, as the user would.
    void SelectPort(int portNumber);

    // How often the shown page looks again at the ports, so that adapters
    // plugged in or out while it is shown come and go in its list.
    static constexpr int kPortListRefreshMs = 1000;

    CUpdaterPropertySheet* m_pSheet = nullptr;
    int m_nConnectionType = 0;
    int m_nSerialPort = 1;
    std::string m_strTcpAddress;
    int m_nTcpPort = 0;

protected:
    bool validatePage() override;

private:
    // The present ports in the list's order.
    std::vector<PortEntry> PortEntries() const;
    void FillPortList(int portToSelect);
    void ShowPortEntries(const std::vector<PortEntry>& entries, int portToSelect);
    void RefreshPortList();
    void OnSerialClicked();

    QRadioButton* m_radioSerial;
    QLabel* m_labelComPort;
    QComboBox* m_comboPort;
    QRadioButton* m_radioTcp;
    QLabel* m_labelAddress;
    QLineEdit* m_editAddress;
    QLabel* m_labelPort;
    CMaskEdit* m_editPort;
    QTimer m_timerPorts;
};
