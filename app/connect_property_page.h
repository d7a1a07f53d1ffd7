#pragma once

#include <QtWidgets/QWizardPage>

#include <string>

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
    explicit CConnectPropertyPage(const std::string& language);

    void OnSetActive();
    bool OnKillActive();

    // The Next rule: the page is valid when the port list has an entry.
    bool HasPorts() const;
    // Selects COMn in the port list, as the user would.
    void SelectPort(int portNumber);

    CUpdaterPropertySheet* m_pSheet = nullptr;
    int m_nConnectionType = 0;
    int m_nSerialPort = 1;
    std::string m_strTcpAddress;
    int m_nTcpPort = 0;

protected:
    bool validatePage() override;

private:
    void FillPortList(int portToSelect);
    void ApplyControlStates();
    void OnSerialClicked();

    std::string m_strLanguage;
    QRadioButton* m_radioSerial;
    QComboBox* m_comboPort;
    QRadioButton* m_radioTcp;
    QLabel* m_labelAddress;
    QLineEdit* m_editAddress;
    QLabel* m_labelPort;
    CMaskEdit* m_editPort;
};
