; The Velkast installer for one user. It needs no administrator rights: it installs into the user's own
; programs folder, where Velkast.ini beside Velkast.exe stays writable, adds a Start menu entry and an
; uninstaller in the user's list of programs. Velkast.ini is the user's: never installed, overwritten or
; removed. scripts/windows/installer.sh builds it with makensis and defines:
;   FOLDER          the portable folder, installed as it is
;   UNINSTALL_LIST  a list of Delete and RMDir lines for each of the folder's files and folders
;   VERSION_HEADER  VelkastVersion.h and VelkastVersionNumbers.h of the build: the one version, and as
;   NUMBERS_HEADER  the four numbers of a version resource
;   ICON, OUTFILE   the icon, and the installer to write
; 64-bit, as the programs are.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!searchparse /file "${VERSION_HEADER}" `#define VELKAST_VERSION "` VERSION `"`
!searchparse /file "${NUMBERS_HEADER}" `#define VELKAST_VERSION_NUMBERS ` V1 `,` V2 `,` V3 `,` V4
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkast"
; The user's own programs folder.
!define OWN_FOLDER "$LOCALAPPDATA\Programs\Velkast"

Name "Velkast"
OutFile "${OUTFILE}"
BrandingText "Velkast ${VERSION}"
InstallDir "${OWN_FOLDER}"
; An upgrade goes where the version before it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE RefuseUnwritableFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Velkast.exe"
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
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Velkast setup"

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

Section
    ; A silent install shows no directory page.
    Call RefuseUnwritableFolder
    SetOutPath "$INSTDIR"
    File /r /x Velkast.ini "${FOLDER}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Velkast.lnk" "$INSTDIR\Velkast.exe"

    ; The entry in the user's list of programs; no publisher, as the programs name no maker.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Velkast"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Velkast.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; What the installer put there goes, one file at a time; the folder goes too unless something else is left
; in it, Velkast.ini above all.
Section "Uninstall"
    !include "${UNINSTALL_LIST}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Velkast.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
