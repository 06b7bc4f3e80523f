' client.vbs -- a store of this script's own, handed through the Jex4Vb
' bridge to the VBScript server Jex.Counter (counter.wsc), which writes back
' into it.  Register Jex.Store (regsvr32 JexStore.dll) and the counter
' (cscript register.vbs) first.
'   cscript //nologo client.vbs [JEX4VB]
' JEX4VB: the path of Jex4Vb.dll (by default ..\..\bin\Jex4Vb.dll, where the
' package keeps it).  Exits with 1 when the server did not answer as it should.
Option Explicit
Dim files, bridge, store, failed
Set files = CreateObject("Scripting.FileSystemObject")
bridge = files.BuildPath(files.GetParentFolderName(WScript.ScriptFullName), "..\..\bin\Jex4Vb.dll")
If WScript.Arguments.Count > 0 Then bridge = WScript.Arguments(0)

Set store = CreateObject("Jex.Store")
store.KeyPut "PrgID", "Jex.Counter"
store.KeyPut "EntryName", "Serve"
store.KeyPut "Name", "Ada"
If store.Locate(bridge, "Jex4VBJexi") <> 0 Then
    WScript.Echo "Jex4Vb.dll not found at " & bridge
    WScript.Quit 1
End If

store.CallJexi "Activate"
store.CallJexi "Invoice 42"
store.CallJexi "Deactivate"

failed = False
Sub Expect(key, got, want)
    WScript.Echo key & " -> " & got
    If got <> want Then
        WScript.Echo "  wrong: wanted " & want
        failed = True
    End If
End Sub
Expect "getRtCode", store.getRtCode(), 0
Expect "Counter|Calls", store.KeyGetInteger("Counter|Calls"), 3
Expect "Counter|Commands 2", store.KeyGetM("Counter|Commands", 2), "Invoice 42"
Expect "Counter|Active", store.KeyGet("Counter|Active"), "0"
Expect "Counter|Reply", store.KeyGet("Counter|Reply"), "Hello, Ada: call 3, Deactivate"
store.Unlocate
If failed Then WScript.Quit 1
WScript.Echo "client.vbs: all 5 checks passed"
