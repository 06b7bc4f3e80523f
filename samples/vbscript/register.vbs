' register.vbs -- registers the VBScript server counter.wsc beside this
' script as the class Jex.Counter, by writing the registry keys that
' "regsvr32 /i:counter.wsc scrobj.dll" writes on Windows (wine's scrobj.dll
' runs script components but does not register them):
'   HKCR\Jex.Counter\CLSID                    {CLSID}
'   HKCR\CLSID\{CLSID}                        the description
'   HKCR\CLSID\{CLSID}\InprocServer32         scrobj.dll, ThreadingModel Apartment
'   HKCR\CLSID\{CLSID}\ProgID                 Jex.Counter
'   HKCR\CLSID\{CLSID}\ScriptletURL           file://<path of counter.wsc>
'
'   cscript //nologo register.vbs        registers
'   cscript //nologo register.vbs /u     removes the keys again
' Run it with the cscript of the width of the programs that will use the
' server (a 64-bit process finds only what a 64-bit cscript registered).
Option Explicit
Const kProgId = "Jex.Counter"
Const kClsid = "{2BE79395-6C5C-455C-B5DF-DC82FE477EA1}"

Dim shell, files, component, clsidKey
Set shell = CreateObject("WScript.Shell")
Set files = CreateObject("Scripting.FileSystemObject")
component = files.BuildPath(files.GetParentFolderName(WScript.ScriptFullName), "counter.wsc")
clsidKey = "HKCR\CLSID\" & kClsid & "\"

If WScript.Arguments.Count > 0 Then
    If LCase(WScript.Arguments(0)) = "/u" Then
        On Error Resume Next
        shell.RegDelete clsidKey & "ScriptletURL\"
        shell.RegDelete clsidKey & "ProgID\"
        shell.RegDelete clsidKey & "InprocServer32\"
        shell.RegDelete clsidKey
        shell.RegDelete "HKCR\" & kProgId & "\CLSID\"
        shell.RegDelete "HKCR\" & kProgId & "\"
        WScript.Quit 0
    End If
End If

shell.RegWrite "HKCR\" & kProgId & "\", "Jex counter"
shell.RegWrite "HKCR\" & kProgId & "\CLSID\", kClsid
shell.RegWrite clsidKey, "Jex counter"
shell.RegWrite clsidKey & "InprocServer32\", "scrobj.dll"
shell.RegWrite clsidKey & "InprocServer32\ThreadingModel", "Apartment"
shell.RegWrite clsidKey & "ProgID\", kProgId
shell.RegWrite clsidKey & "ScriptletURL\", "file://" & component
WScript.Echo "registered " & kProgId & ": " & component
