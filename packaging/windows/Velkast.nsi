; The Velkast installer, in two modes from this one script. scripts/windows/installer.sh builds both with
; makensis and defines:
;   FOLDER          the portable folder, installed as it is
;   UNINSTALL_LIST  a list of Delete and RMDir lines for each of the folder's files and folders
;   VERSION_HEADER  VelkastVersion.h and VelkastVersionNumbers.h of the build: the one version, and as
;   NUMBERS_HEADER  the four numbers of a version resource
;   ICON, OUTFILE   the icon, and the installer to write
; For one user (the default): no administrator rights; it installs into the user's own programs folder,
; where Velkast.ini beside Velkast.exe stays writable, adds a Start menu entry and an uninstaller in the
; user's list of programs. Velkast.ini is the user's: never installed, overwritten or removed.
; For the machine (MACHINE defined, and FIRST_SETTINGS: the settings file's first content): an
; administrator installs into Program Files, for every user and for the stations that run as services.
; Velkast.ini beside the programs is made once from FIRST_SETTINGS, never overwritten or removed, and the
; machine's users may change that one file; ProgramData\Velkast holds the services' password files and
; logs. An upgrade stops the stations' services and starts them again; the uninstaller removes them.
; 64-bit, as the programs are.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
!ifdef MACHINE
RequestExecutionLevel admin
!else
RequestExecutionLevel user
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!searchparse /file "${VERSION_HEADER}" `#define VELKAST_VERSION "` VERSION `"`
!searchparse /file "${NUMBERS_HEADER}" `#define VELKAST_VERSION_NUMBERS ` V1 `,` V2 `,` V3 `,` V4
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkast"
!ifdef MACHINE
!define OWN_FOLDER "$PROGRAMFILES64\Velkast"
; The machine's list of programs.
!define REG_ROOT HKLM
!define SETUP_DESCRIPTION "Velkast setup for the machine"
!else
; The user's own programs folder.
!define OWN_FOLDER "$LOCALAPPDATA\Programs\Velkast"
; The user's list of programs.
!define REG_ROOT HKCU
!define SETUP_DESCRIPTION "Velkast setup"
!endif

Name "Velkast"
OutFile "${OUTFILE}"
BrandingText "Velkast ${VERSION}"
InstallDir "${OWN_FOLDER}"
; An upgrade goes where the version before it is.
InstallDirRegKey ${REG_ROOT} "${UNINSTALL_KEY}" "InstallLocation"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE RefuseUnwritableFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; For the machine, the window is not offered: it would run with the administrator's rights.
!ifndef MACHINE
!define MUI_FINISHPAGE_RUN "$INSTDIR\Velkast.exe"
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; As the programs' own: the one version, and no maker's name, so no copyright line either.
VIProductVersion "${V1}.${V2}.${V3}.${V4}"
VIFileVersion "${V1}.${V2}.${V3}.${V4}"
!pragma warning disable 9100 ; no LegalCopyright
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Velkast"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${SETUP_DESCRIPTION}"

; Velkast remembers its port in Velkast.ini beside Velkast.exe: in a folder this user cannot write it would
; never remember one. So such a folder is refused with the reason, before anything is written: the
; directory page stays for another choice, and a silent install ends with status 2.
Function RefuseUnwritableFolder
    StrCpy $1 ""
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
        StrCpy $1 made
    ${EndIf}
    ClearErrors
    CreateDirectory "$INSTDIR"
    FileOpen $0 "$INSTDIR\velkast-setup.tmp" w
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "Velkast cannot be installed in$\r$\n$INSTDIR$\r$\n$\r$\nThis user \
            cannot write to that folder, where Velkast keeps its settings. Choose a folder of your own, \
            such as$\r$\n${OWN_FOLDER}" /SD IDOK
        Abort
    ${EndIf}
    FileClose $0
    Delete "$INSTDIR\velkast-setup.tmp"
    ; A folder made only for the test goes again, in case the user cancels.
    ${If} $1 == made
        RMDir "$INSTDIR"
    ${EndIf}
FunctionEnd

!ifdef MACHINE
; The statuses of the installer and uninstaller for the machine, beside NSIS's own 0 (done), 1 (cancelled)
; and 2 (aborted: the folder cannot be written).
!define STATUS_STATIONS_KEPT 3 ; the stations' services could not be stopped (removed): nothing changed
!define STATUS_INCOMPLETE 4 ; installed, but an ACL or a station's start again failed, as the message says
!define STATUS_NOT_ADMIN 740 ; ERROR_ELEVATION_REQUIRED: no administrator rights, nothing written
; Users (BUILTIN\Users), Administrators, SYSTEM: by SID, which every language of Windows names alike.
!define USERS_SID "*S-1-5-32-545"
!define ADMINISTRATORS_SID "*S-1-5-32-544"
!define SYSTEM_SID "*S-1-5-18"

; Program Files, the machine's list of programs and the services need an administrator. Without the
; rights (UAC turned off, or a silent install from a prompt that was not elevated) nothing is written.
!macro RequireAdministrator
    SetShellVarContext all
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "admin"
        MessageBox MB_OK|MB_ICONSTOP "Velkast for the machine needs administrator rights. Run it as an \
            administrator, or install Velkast for this user alone with Velkast-windows-x86_64-setup.exe." /SD IDOK
        SetErrorLevel ${STATUS_NOT_ADMIN}
        Quit
    ${EndIf}
!macroend
Function .onInit
    !insertmacro RequireAdministrator
FunctionEnd
Function un.onInit
    !insertmacro RequireAdministrator
FunctionEnd

; Says what went wrong after the programs were installed, and ends with STATUS_INCOMPLETE.
!macro Incomplete TEXT
    DetailPrint "${TEXT}"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${TEXT}" /SD IDOK
    SetErrorLevel ${STATUS_INCOMPLETE}
!macroend
; Runs the installed velkast-ctl.exe with the arguments $0; its status in $0 ("error" when it did not run).
!macro VelkastCtl
    nsExec::ExecToLog '"$INSTDIR\velkast-ctl.exe" $0'
    Pop $0
!macroend
; Runs icacls with the arguments $0; its status in $0.
!macro Icacls
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" $0'
    Pop $0
!macroend

; An upgrade: the services run velkast-ctl.exe, which cannot be replaced while it runs; so the version
; installed stops them all first, and a failure leaves everything as it was.
Function StopStations
    ${If} ${FileExists} "$INSTDIR\velkast-ctl.exe"
        StrCpy $0 "service stop --all"
        !insertmacro VelkastCtl
        ${If} $0 != 0
            MessageBox MB_OK|MB_ICONSTOP "The stations' services could not be stopped (velkast-ctl service \
                stop --all: $0), so Velkast was not upgraded." /SD IDOK
            SetErrorLevel ${STATUS_STATIONS_KEPT}
            Abort
        ${EndIf}
    ${EndIf}
FunctionEnd
; And starts again every station set to start with the machine.
Function StartStations
    StrCpy $0 "service start --all"
    !insertmacro VelkastCtl
    ${If} $0 != 0
        !insertmacro Incomplete "Velkast is installed, but a station's service did not start again \
            (velkast-ctl service start --all: $0)."
    ${EndIf}
FunctionEnd

; Velkast.ini beside the programs, made once from its first content and never overwritten: every user of
; the machine may change that one file (the window then writes it in place, as the folder is not theirs).
; ProgramData\Velkast, made once, for the services' password files and logs: Administrators and SYSTEM
; alone, nothing inherited; installing a service grants its own account what it needs there.
Function MakeMachineFiles
    ${IfNot} ${FileExists} "$INSTDIR\Velkast.ini"
        File "/oname=Velkast.ini" "${FIRST_SETTINGS}"
        StrCpy $0 '"$INSTDIR\Velkast.ini" /grant ${USERS_SID}:M'
        !insertmacro Icacls
        ${If} $0 != 0
            !insertmacro Incomplete "The machine's users may not change $INSTDIR\Velkast.ini (icacls: $0)."
        ${EndIf}
    ${EndIf}
    ${IfNot} ${FileExists} "$APPDATA\Velkast\*.*"
        CreateDirectory "$APPDATA\Velkast"
        StrCpy $0 '"$APPDATA\Velkast" /inheritance:r /grant:r ${ADMINISTRATORS_SID}:(OI)(CI)F \
            ${SYSTEM_SID}:(OI)(CI)F'
        !insertmacro Icacls
        ${If} $0 != 0
            !insertmacro Incomplete "$APPDATA\Velkast is not restricted to Administrators and SYSTEM (icacls: $0)."
        ${EndIf}
    ${EndIf}
FunctionEnd

; Every station's service goes before its program does; a failure removes nothing.
Function un.RemoveStations
    ${If} ${FileExists} "$INSTDIR\velkast-ctl.exe"
        StrCpy $0 "service remove --all"
        !insertmacro VelkastCtl
        ${If} $0 != 0
            MessageBox MB_OK|MB_ICONSTOP "The stations' services could not be removed (velkast-ctl service \
                remove --all: $0), so Velkast was not uninstalled." /SD IDOK
            SetErrorLevel ${STATUS_STATIONS_KEPT}
            Abort
        ${EndIf}
    ${EndIf}
FunctionEnd
!endif

Section
    ; A silent install shows no directory page.
    Call RefuseUnwritableFolder
!ifdef MACHINE
    Call StopStations
!endif
    SetOutPath "$INSTDIR"
    File /r /x Velkast.ini "${FOLDER}/*"
!ifdef MACHINE
    Call MakeMachineFiles
!endif
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Velkast.lnk" "$INSTDIR\Velkast.exe"

    ; The entry in the list of programs; no publisher, as the programs name no maker.
    WriteRegStr ${REG_ROOT} "${UNINSTALL_KEY}" "DisplayName" "Velkast"
    WriteRegStr ${REG_ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr ${REG_ROOT} "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Velkast.exe"
    WriteRegStr ${REG_ROOT} "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr ${REG_ROOT} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr ${REG_ROOT} "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD ${REG_ROOT} "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD ${REG_ROOT} "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD ${REG_ROOT} "${UNINSTALL_KEY}" "EstimatedSize" $0
!ifdef MACHINE
    Call StartStations
!endif
SectionEnd

; What the installer put there goes, one file at a time; the folder goes too unless something else is left
; in it, Velkast.ini above all.
Section "Uninstall"
!ifdef MACHINE
    Call un.RemoveStations
!endif
    !include "${UNINSTALL_LIST}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Velkast.lnk"
    DeleteRegKey ${REG_ROOT} "${UNINSTALL_KEY}"
SectionEnd
