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

; A program that runs is never overwritten or removed: Windows keeps a running program's file
; from being opened for writing, which is how it is found. The person closes the window or
; ends the Task Scheduler entry and tries again; a silent install ends with status 2.
!macro RefuseRunning un
Function ${un}RefuseRunning
  ${Do}
    StrCpy $R2 ""
    ${ForEach} $R3 0 1 + 1
      ${If} $R3 == 0
        StrCpy $R4 "trillmate.exe"
      ${Else}
        StrCpy $R4 "trillmate-cli.exe"
      ${EndIf}
      ${If} ${FileExists} "$INSTDIR\$R4"
        ClearErrors
        FileOpen $R5 "$INSTDIR\$R4" a
        ${If} ${Errors}
          StrCpy $R2 $R4
        ${Else}
          FileClose $R5
        ${EndIf}
      ${EndIf}
    ${Next}
    ${If} $R2 == ""
      Return
    ${EndIf}
    MessageBox MB_ICONEXCLAMATION|MB_RETRYCANCEL "${NAME} is running from $INSTDIR ($R2): its window, or the program of a Task Scheduler entry. Close the window, or end the entry (schtasks /end /tn $\"Trillmate box1$\"), then press Retry." /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
FunctionEnd
!macroend
!insertmacro RefuseRunning ""
!insertmacro RefuseRunning "un."

Section "Install"
  SetShellVarContext all
  ; A silent install (/S /D=...) passes no page.
  Call RefuseForeignFolder
  Call RefuseRunning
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
  Call un.RefuseRunning
  Delete "$SMPROGRAMS\${NAME}.lnk"
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
