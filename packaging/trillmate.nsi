; The Windows installer: makensis -DVERSION=2.0 -DSTAGE=folder -DFILES=files.nsh
;   -DOUTFILE=setup.exe trillmate.nsi
; STAGE holds trillmate.exe with the libraries and plugins beside it, and FILES the uninstall
; lines for exactly those files and their folders (scripts/windows makes both).
; A 64-bit installer for a 64-bit program (and for Wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include FileFunc.nsh
!include LogicLib.nsh

!define NAME "Trillmate control"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Trillmate"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Trillmate"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

Page directory "" "" RefuseForeignFolder
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A folder that holds anything but an earlier install is refused: its files are not ours to
; overwrite, nor for the uninstaller to remove.
Function RefuseForeignFolder
  ${DirState} "$INSTDIR" $R0
  StrCpy $R1 0
  ${If} ${FileExists} "$INSTDIR\trillmate.exe"
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    StrCpy $R1 1
  ${EndIf}
  ${If} $R0 == 1
  ${AndIf} $R1 == 0
    MessageBox MB_ICONSTOP|MB_OK "$INSTDIR already holds other files. Choose an empty folder, or the folder of an earlier install of ${NAME}." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext all
  ; A silent install (/S /D=...) passes no page.
  Call RefuseForeignFolder
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\trillmate.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Exactly the files the installer wrote go, then each of its folders that is empty: whatever
; else a lab keeps there stays. The settings, sessions and logs in the users' AppData stay.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${NAME}.lnk"
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
