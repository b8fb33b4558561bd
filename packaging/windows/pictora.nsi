; Pictora for Windows: installed for the current user alone, no administrator rights asked.
; Made by scripts/build-windows: makensis -DVERSION=… -DDIST=… -DOUT=… pictora.nsi
; The gathered program folder is DIST; files.nsh beside it lists its files for the uninstaller,
; which removes exactly those and leaves the seller's data folder alone.
; A 64-bit installer, as the program: it sees the real system folder and registry.
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

Name "Pictora"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Pictora"
InstallDirRegKey HKCU "Software\Velmora\Pictora" "InstallDir"
BrandingText "Pictora ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Pictora"
VIAddVersionKey "CompanyName" "Velmora"
VIAddVersionKey "FileDescription" "Pictora installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Velmora"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pictora"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\pictora.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString NeedsRuntime ${LANG_ENGLISH} "Pictora cuts products out with a library that needs the Microsoft Visual C++ Redistributable (x64), 14.40 or later, which is not installed on this computer.$\r$\n$\r$\nInstall it from https://aka.ms/vs/17/release/vc_redist.x64.exe and then start Pictora again. Until then, cutting out fails with a clear message; everything else works.$\r$\n$\r$\nContinue installing Pictora?"
LangString NeedsRuntime ${LANG_SIMPCHINESE} "Pictora 抠图所用的组件需要 Microsoft Visual C++ 可再发行组件包 (x64) 14.40 或更高版本，这台电脑尚未安装。$\r$\n$\r$\n请从 https://aka.ms/vs/17/release/vc_redist.x64.exe 下载安装后再启动 Pictora。在此之前抠图会给出明确提示，其他功能照常可用。$\r$\n$\r$\n继续安装 Pictora 吗？"
Function .onInit
  SetRegView 64
  ; The Visual C++ 2015–2022 runtime registers itself and its version here; the version of its
  ; DLL is the proof when it did not. ONNX Runtime was built with 14.44 and needs 14.40 or later:
  ; an older runtime crashes in its first lock.
  StrCpy $0 0
  ReadRegDWORD $1 HKLM "SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64" "Installed"
  ReadRegDWORD $2 HKLM "SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64" "Major"
  ReadRegDWORD $3 HKLM "SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64" "Minor"
  ${If} $1 == 1
    ${If} $2 == 14
    ${AndIf} $3 >= 40
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  ${If} $0 != 1
    ; The 64-bit System32, not the 32-bit one this installer would otherwise be shown.
    ${DisableX64FSRedirection}
    ClearErrors
    GetDLLVersion "$SYSDIR\msvcp140.dll" $1 $2
    ${IfNot} ${Errors}
    ${AndIf} ${FileExists} "$SYSDIR\vcruntime140_1.dll"
      IntOp $2 $1 >> 16
      IntOp $3 $1 & 0xFFFF
      ${If} $2 == 14
      ${AndIf} $3 >= 40
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
    ${EnableX64FSRedirection}
  ${EndIf}
  ${If} $0 != 1
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "$(NeedsRuntime)" /SD IDYES IDYES runtime_accepted
    Abort
    runtime_accepted:
  ${EndIf}
FunctionEnd

Section "Pictora"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${DIST}/*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Pictora.lnk" "$INSTDIR\pictora.exe"
  WriteRegStr HKCU "Software\Velmora\Pictora" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Pictora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velmora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pictora.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Pictora.lnk"
  !include "${DIST}/../files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Velmora\Pictora"
  DeleteRegKey /ifempty HKCU "Software\Velmora"
SectionEnd
