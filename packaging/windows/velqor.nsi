; The Windows installer: both programs in Program Files, a Start-menu entry,
; the uninstaller in Apps and Features, and "Open with" for .htm and .html
; pages without becoming what opens them. No PATH editing: the companion is
; called by its full path (see the README). Silent with /S, both ways.
;
; Built by CMake (packaging/windows/CMakeLists.txt), which defines
;   VERSION       the project's version, e.g. 0.1.0
;   WINDOW_EXE    the window, velqor.exe
;   COMPANION_EXE the companion, velqor-compress.exe (only when it is built)
;   ICON          resources/velqor.ico
;   OUTFILE       the installer to write
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "Integration.nsh"

!define NAME "Velqor网页压缩工具"
!define PUBLISHER "Velqor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velqor"
; "Open with": the program under Applications, and a ProgID of its own
; that .htm and .html list among the programs they may open with. Their
; default (the browser) is never touched.
!define APPLICATION_KEY "Software\Classes\Applications\velqor.exe"
!define PROGID "Velqor.Page"
!define PROGID_KEY "Software\Classes\${PROGID}"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Velqor"
BrandingText "${NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${NAME}"
VIAddVersionKey /LANG=2052 "FileDescription" "${NAME} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

!macro OpenWith extension
  WriteRegStr HKLM "${APPLICATION_KEY}\SupportedTypes" "${extension}" ""
  WriteRegStr HKLM "Software\Classes\${extension}\OpenWithProgids" "${PROGID}" ""
!macroend

!macro NoLongerOpenWith extension
  DeleteRegValue HKLM "Software\Classes\${extension}\OpenWithProgids" "${PROGID}"
  ; Only what the installer made and nothing else now holds.
  DeleteRegKey /ifempty HKLM "Software\Classes\${extension}\OpenWithProgids"
  DeleteRegKey /ifempty HKLM "Software\Classes\${extension}"
!macroend

Section
  SetOutPath "$INSTDIR"
  File "/oname=velqor.exe" "${WINDOW_EXE}"
!ifdef COMPANION_EXE
  File "/oname=velqor-compress.exe" "${COMPANION_EXE}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\velqor.exe" "" "$INSTDIR\velqor.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velqor.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; The uninstaller runs where it lies (_?=): a copy of it in the temporary
  ; folder, as NSIS makes one otherwise, would stay there until the next
  ; restart.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  WriteRegStr HKLM "${APPLICATION_KEY}" "FriendlyAppName" "${NAME}"
  WriteRegStr HKLM "${APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\velqor.exe" "%1"'
  WriteRegStr HKLM "${PROGID_KEY}" "" "HTML 网页"
  WriteRegStr HKLM "${PROGID_KEY}" "FriendlyTypeName" "HTML 网页"
  WriteRegStr HKLM "${PROGID_KEY}\DefaultIcon" "" "$INSTDIR\velqor.exe,0"
  WriteRegStr HKLM "${PROGID_KEY}\shell\open" "FriendlyAppName" "${NAME}"
  WriteRegStr HKLM "${PROGID_KEY}\shell\open\command" "" '"$INSTDIR\velqor.exe" "%1"'
  !insertmacro OpenWith ".htm"
  !insertmacro OpenWith ".html"
  ${NotifyShell_AssocChanged}
SectionEnd

Section "Uninstall"
  SetAutoClose true
  Delete "$INSTDIR\velqor.exe"
  Delete "$INSTDIR\velqor-compress.exe"
  Delete "$SMPROGRAMS\${NAME}.lnk"

  !insertmacro NoLongerOpenWith ".htm"
  !insertmacro NoLongerOpenWith ".html"
  DeleteRegKey HKLM "${PROGID_KEY}"
  DeleteRegKey HKLM "${APPLICATION_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${NotifyShell_AssocChanged}

  ; The uninstaller cannot remove itself while it runs: a hidden command
  ; does, once it has ended, and then the folder if nothing else is left in
  ; it (from the Windows folder, so that it does not hold the folder open).
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  IfFileExists "$INSTDIR\uninstall.exe" 0 done
    SetOutPath "$WINDIR"
    ExecShell "" "$SYSDIR\cmd.exe" '/d /c ping -n 3 127.0.0.1 >nul & del /f /q "$INSTDIR\uninstall.exe" & rmdir "$INSTDIR"' SW_HIDE
  done:
SectionEnd
