; CorvaneNet installer: per user, no administrator, into
; %LOCALAPPDATA%\Programs\CorvaneNet. /S installs and uninstalls silently.
; Built by the cn_installer target:
;   makensis -DCN_VERSION=… -DCN_STAGE=<folder with the files> -DCN_OUTFILE=<exe> installer.nsi
; 64-bit stubs: the program is 64-bit, and Wine here has no 32-bit side.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "CorvaneNet"
!define COMPANY "Corvane"
!define IDENTIFIER "net.corvane.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${CN_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${CN_VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${CN_VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1049 "FileDescription" "${PRODUCT} — установка"
VIAddVersionKey /LANG=1049 "FileVersion" "${CN_VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${CN_VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
LoadLanguageFile "${NSISDIR}/Contrib/Language files/Russian.nlf"

Section "CorvaneNet"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${CN_STAGE}/corvanenet.exe"
  File "${CN_STAGE}/xray.exe"
  File "${CN_STAGE}/WebView2Loader.dll"
  File "${CN_STAGE}/proxy-restore.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvanenet.exe" "" "$INSTDIR\corvanenet.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${CN_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvanenet.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The proxy may still point at our core (the program was killed, or the
  ; user uninstalls while connected): the helper puts the user's own
  ; settings back, from what the program saved in its data folder.
  IfFileExists "$INSTDIR\proxy-restore.exe" 0 +2
    ExecWait '"$INSTDIR\proxy-restore.exe"'

  Delete "$INSTDIR\corvanenet.exe"
  Delete "$INSTDIR\xray.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\proxy-restore.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; What the program kept: config.json, saved proxy settings, the web
  ; view's profile (local storage with the sign-in token).
  RMDir /r "$APPDATA\${IDENTIFIER}"
  ; Start at login, if the user turned it on.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${PRODUCT}"
  ; Last: its going tells that the uninstaller is done.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
