; The Windows installer of the program folder: installs it into Program Files,
; puts the wizard into the Start menu of every user and registers an
; uninstaller. Built by the target tarvik_windows_package
; (cmake/WindowsPackage.cmake), which defines VERSION, VERSION_QUAD, FILES_NSH
; (the folder's files, as install and uninstall macros) and OUT_FILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "Tarvik Updater"
!define PUBLISHER "Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvikUpdater"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!include LogicLib.nsh
!include "${FILES_NSH}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The installer is a 64-bit program: the registry and Program Files it sees
; are the 64-bit ones, where the 64-bit programs belong.
Section "Install"
  SetShellVarContext all
  ; The programs flash the first *.img and *.dsp of their folder: an earlier
  ; release's firmware left beside this one's could be the one taken. Only in
  ; a folder that an earlier installation made: another folder's files are
  ; not ours to remove.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    Delete "$INSTDIR\*.img"
    Delete "$INSTDIR\*.dsp"
  ${EndIf}
  SetOutPath "$INSTDIR"
  !insertmacro TARVIK_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\TarvikUpdater.exe" "" "$INSTDIR\TarvikUpdater.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TarvikUpdater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there is removed: a log or an update history
; that the programs wrote beside themselves stays, and so does the folder then.
Section "Uninstall"
  SetShellVarContext all
  Delete "${SHORTCUT}"
  !insertmacro TARVIK_DELETE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
