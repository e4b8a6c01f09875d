; moxu.nsi - the Windows installer of MOXU vs WORLD (NSIS 3, 64-bit).
;   makensis -DSTAGE=folder -DOUTFILE=moxu-setup.exe -DVERSION=1.0 moxu.nsi
; STAGE holds moxu.exe, moxu_data.dat and LICENSE.txt (packaging/windows).
;
; Installs for every user into Program Files\MOXU vs WORLD, puts one entry
; in the Start menu (started in the program's folder, where its datafile
; is), and registers the uninstaller with Windows' list of programs.  The
; uninstaller removes exactly what was installed, its own entry and the
; folder.  /S installs or uninstalls without a window; /D=path (last on the
; command line) picks another folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define APP "MOXU vs WORLD"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MOXU vs WORLD"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} installer"
VIAddVersionKey "LegalCopyright" "2026 the MOXU vs WORLD developers"

LicenseText "MOXU vs WORLD is free to play and to pass on under these licences."
LicenseData "${STAGE}\LICENSE.txt"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "MOXU vs WORLD"
  SetOutPath "$INSTDIR"
  File "${STAGE}\moxu.exe"
  File "${STAGE}\moxu_data.dat"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts in $INSTDIR (the output path): the datafile's folder.
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\moxu.exe" "" "$INSTDIR\moxu.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the MOXU vs WORLD developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\moxu.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\moxu.exe"
  Delete "$INSTDIR\moxu_data.dat"
  Delete "$INSTDIR\LICENSE.txt"
  ; The library's configuration file, if the player made one beside the program.
  Delete "$INSTDIR\allegro.cfg"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
