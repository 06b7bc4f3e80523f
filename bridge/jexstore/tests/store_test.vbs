' store_test.vbs -- Jex.Store from VBScript: a store of the script's own
' through every family of operations, each answer checked.  Run by cscript:
'   cscript //nologo store_test.vbs FOLDER JEX4VB
' FOLDER: a folder for files; JEX4VB: the path of Jex4Vb.dll.  Prints one
' line per failed check and exits with the number of failures (0: all well).
Option Explicit

Dim failures, checks
failures = 0
checks = 0

Sub Expect(what, got, want)
    checks = checks + 1
    If VarType(got) <> VarType(want) And Not (IsNumeric(got) And IsNumeric(want)) Then
        WScript.Echo "FAILED: " & what & ": got a " & TypeName(got) & " [" & got & "], wanted [" & want & "]"
        failures = failures + 1
    ElseIf got <> want Then
        WScript.Echo "FAILED: " & what & ": got [" & got & "], wanted [" & want & "]"
        failures = failures + 1
    End If
End Sub

' The raised error of the last call: its number, and a piece of its text.
Sub ExpectRaised(what, number, piece)
    checks = checks + 1
    If Err.Number <> number Or InStr(Err.Description, piece) = 0 Then
        WScript.Echo "FAILED: " & what & ": raised " & Err.Number & " [" & Err.Description & _
                     "], wanted " & number & " [..." & piece & "...]"
        failures = failures + 1
    End If
    Err.Clear
End Sub

Dim folder, bridge
folder = WScript.Arguments(0)
bridge = WScript.Arguments(1)

Dim s, t
Set s = CreateObject("Jex.Store")
Set t = CreateObject("Jex.Store.1")

' ---- The object and its limits ------------------------------------------
Expect "Check of a new store", s.Check(), 0
Expect "getMaxLen", s.getMaxLen(), 33554432
Expect "getMaxValueLen", s.getMaxValueLen(), 4096
Expect "getMaxArrayItemNum", s.getMaxArrayItemNum(), 1000
Expect "getUnitSize", s.getUnitSize(), 2048
Expect "getOption(3)", s.getOption(3), 3
s.setMaxValueLen 0
Expect "setMaxValueLen 0 stores 1", s.getMaxValueLen(), 1
s.setMaxValueLen 4096
s.setStatus 77
Expect "getStatus", s.getStatus(), 77
Expect "RaiseErrors is off at first", s.RaiseErrors, False

' ---- Keys ------------------------------------------------------------------
Expect "KeyPut", s.KeyPut("greeting", "hello"), 0
Expect "KeyGet", s.KeyGet("greeting"), "hello"
Expect "KeyIfDef", s.KeyIfDef("greeting"), 1
Expect "KeyIfDef of a missing key", s.KeyIfDef("nothing"), 0
Expect "KeyGet of a missing key", s.KeyGet("nothing"), ""
s.KeyPutInteger "count", -123456
Expect "KeyGetInteger", s.KeyGetInteger("count"), -123456
s.KeyPut "awkward", "a|b~c`d" & vbLf & "e"
Expect "KeyGet of structure bytes", s.KeyGet("awkward"), "a|b~c`d" & vbLf & "e"
s.KeyPut "with nul", "x" & Chr(0) & "y"
Expect "a NUL inside a value", s.KeyGet("with nul"), "x" & Chr(0) & "y"
Expect "KeyRemove before", s.KeyIfDef("awkward"), 1
s.KeyRemove "awkward"
Expect "KeyRemove", s.KeyIfDef("awkward"), 0

' ---- Fallback -------------------------------------------------------------
s.KeyPut "colour", "blue"
Expect "fallback to the parent", s.KeyGet("colour|sky"), "blue"
s.setOption 1, 0
Expect "no fallback with option 1 off", s.KeyGet("colour|sky"), ""
Expect "getOption(3) without fallback", s.getOption(3), 2
s.setOption 1, 1

' ---- Nested paths -----------------------------------------------------------
Expect "KeyPut nested", s.KeyPut("profile~name", "Ada"), 0
Expect "KeyGet nested", s.KeyGet("profile~name"), "Ada"
Expect "the nested level is a Jex text", s.JexValid(s.KeyGet("profile")), 0
Expect "KeyGetFlat takes the tilde literally", s.KeyGetFlat("profile~name"), ""
s.KeyPutFlat "flat", "yes"
Expect "KeyPutFlat", s.KeyGetFlat("flat"), "yes"

' ---- Item lists ------------------------------------------------------------------
Expect "ArrayNew", s.ArrayNew(), 0
s.ArrayPut "red", 1
s.ArrayPut "green", 2
s.ArrayPutInteger 7, 3
Expect "ArrayItemNum", s.ArrayItemNum(), 3
Expect "ArraySave gives the list's length", s.ArraySave("palette") > 0, True
s.ArrayNew
Expect "ArrayFetch", s.ArrayFetch("palette") >= 0, True
Expect "ArrayGet", s.ArrayGet(2), "green"
Expect "ArrayGetInteger", s.ArrayGetInteger(3), 7
s.ArrayRemoveItem 1
Expect "ArrayRemoveItem", s.ArrayGet(1), "green"
Expect "KeyGetM", s.KeyGetM("palette", 1), "red"
Expect "KeyPutM gives the list's length", s.KeyPutM("palette", "blue", 4) > 0, True
Expect "KeyGetM after KeyPutM", s.KeyGetM("palette", 4), "blue"
s.KeyPutMInteger "palette", 99, 5
Expect "KeyGetMInteger", s.KeyGetMInteger("palette", 5), 99
Expect "the first item of a list is its value", s.KeyGet("palette"), "red"
Dim a, b
s.KeyPutPair "pair", 3, -4
Expect "KeyGetPair", s.KeyGetPair("pair", a, b), 0
Expect "KeyGetPair's first", a, 3
Expect "KeyGetPair's second", b, -4

' ---- Tables -----------------------------------------------------------------------
s.TableCreate "people"
s.TableNewRow
s.TablePut "Ada", 1
s.TablePutInteger 1815, 2
s.TableSaveRow 1
s.TableNewRow
s.TablePut "Alan", 1
s.TablePutInteger 1912, 2
s.TableSaveRow 2
s.TableSave 2, 2, 1
Expect "tables leave no error", s.getRtCode(), 0
t.setJex s.getJex()
t.TableOpen "people"
Expect "TableGetColNum", t.TableGetColNum(), 2
Expect "TableGetRowNum", t.TableGetRowNum(), 2
Expect "TableGetStartRow", t.TableGetStartRow(), 1
t.TableFetchRow 2
Expect "TableGet", t.TableGet(1), "Alan"
Expect "TableGetInteger", t.TableGetInteger(2), 1912
t.TableFetchRow 1
Expect "TableGet of row 1", t.TableGet(1), "Ada"

' ---- Key lists ---------------------------------------------------------------------
Dim n, i, keys
n = s.KeyList()
Expect "KeyList leaves no error", s.getRtCode(), 0
keys = ""
For i = 1 To s.ArrayItemNum()
    keys = keys & s.ArrayGet(i) & ","
Next
Expect "KeyList", keys, "greeting,count,with nul,colour,profile,flat,palette,pair,people|1,people|2,people|#,"
s.KeyListFamily "people"
Expect "KeyListFamily", s.ArrayItemNum(), 3
Expect "KeyListFamily's first", s.ArrayGet(1), "people|1"

' ---- Copies between stores ------------------------------------------------------------
Dim u
Set u = CreateObject("Jex.Store")
s.KeyCopy u, "greeting"
Expect "KeyCopy", u.KeyGet("greeting"), "hello"
s.KeyCopyFamily u, "people"
u.TableOpen "people"
Expect "KeyCopyFamily", u.TableGetRowNum(), 2
Expect "copies leave no error", s.getRtCode(), 0

' ---- The whole text and files ----------------------------------------------------------
Dim text
text = s.getJex()
Expect "getJex begins with a newline", Left(text, 10), vbLf & "greeting~"
Expect "getLen", s.getLen(), Len(text)
Expect "JexValid of the text", s.JexValid(text), 0
Expect "JexValid of a malformed text", s.JexValid("no newline"), -102
Expect "JexValidKey", s.JexValidKey("a`b"), -202
s.JexDump folder & "\store.jex"
Expect "JexDump", s.getRtCode(), 0
u.Clear
Expect "Clear", u.getLen(), 0
u.JexLoad folder & "\store.jex"
Expect "JexLoad", u.getJex(), text
u.JexLoad folder & "\missing.jex"
Expect "JexLoad of a missing file", u.getRtCode(), -500
Expect "a failed JexLoad keeps the text", u.getJex(), text

' ---- Byte arrays ---------------------------------------------------------------------------
Expect "KeyPutBytes of a Variant array", s.KeyPutBytes("bin", Array(104, 0, 105, 124, 126)), 0
Expect "the bytes as text", s.KeyGet("bin"), "h" & Chr(0) & "i|~"
Dim bytes
bytes = s.KeyGetBytes("bin")
' A Byte() is handed on whole (UBound and indexing of one end the script
' under wine's VBScript; the JScript test reads the bytes one by one).
Expect "KeyGetBytes gives an array", IsArray(bytes), True
u.KeyPutBytes "bin", bytes
Expect "a Byte() back in", u.KeyGet("bin"), "h" & Chr(0) & "i|~"
u.ArrayNew
u.ArrayPutBytes s.KeyGetBytes("greeting"), 2
Expect "ArrayPutBytes, ArrayGet", u.ArrayGet(2), "hello"
u.setJexBytes s.getJexBytes()
Expect "setJexBytes, getJexBytes", u.getJex(), s.getJex()
Expect "KeyGetMBytes", s.KeyPutMBytes("bin2", s.KeyGetMBytes("palette", 4), 2) > 0, True
Expect "KeyPutMBytes", s.KeyGetM("bin2", 2), "blue"

' ---- The sticky code, without raised errors -------------------------------------------------
Expect "a key too long", s.KeyPut(String(101, "k"), "x"), -200
Expect "nothing happens while the code is pending", s.KeyPut("after", "x"), -200
Expect "getRtCode reads the code", s.getRtCode(), -200
Expect "and resets it", s.getRtCode(), 0
Expect "a key holding a NUL", s.KeyPut("a" & Chr(0) & "b", "x"), -202
Expect "a key holding a NUL, recorded", s.getRtCode(), -202
s.setRtCode -7
Expect "setRtCode", s.getRtCode(), -7

' ---- Raised errors ---------------------------------------------------------------------------
On Error Resume Next
s.RaiseErrors = True
Expect "RaiseErrors", s.RaiseErrors, True
s.KeyPut String(101, "k"), "x"
ExpectRaised "a key too long, raised", -200, "longer than 100 bytes"
Expect "a raised code is taken", s.getRtCode(), 0
s.KeyGetM "palette", 0
ExpectRaised "an index of 0", -103, "item index"
s.JexLoad folder & "\missing.jex"
ExpectRaised "a missing file", -500, "file"
Err.Clear
s.KeyPut "fine", "yes"
Expect "a call that works raises nothing", Err.Number, 0
Expect "its value", s.KeyGet("fine"), "yes"
Err.Clear
Expect "the source of a raised error", Err.Source, ""
s.KeyPut "", "x"
Expect "Err.Source", Err.Source, "Jex.Store"
ExpectRaised "an empty key", -201, "empty"
' Misuse gets the standard answers: wrong number of arguments (450), a
' type that does not convert (13), a name the object does not have (438).
s.KeyPut "only the key"
ExpectRaised "too few arguments", 450, ""
s.KeyPutInteger "n", "not a number"
ExpectRaised "a wrong type", 13, ""
s.KeyPutBytes "n", "a string is no byte array"
ExpectRaised "a string for a byte array", 13, ""
s.KeyPutBytes "n", Array(1, 256)
ExpectRaised "a number beyond a byte", 13, ""
s.NoSuchMethod
ExpectRaised "an unknown name", 438, ""

' ---- Attach and Detach -------------------------------------------------------------------------
Dim v
Set v = CreateObject("Jex.Store")
Expect "Attach to another object's store", v.Attach(s.Address), 0
Expect "the attached store's keys", v.KeyGet("greeting"), "hello"
v.KeyPut "written by v", "1"
Expect "a write through the attached object", s.KeyGet("written by v"), "1"
Expect "Attach of 0", v.Attach(0), -1
Expect "a refused Attach changes nothing", v.KeyGet("greeting"), "hello"
Expect "Attach of unreadable memory", v.Attach(4096), -3
Expect "Attach of memory that is no store", v.Attach(s.Address + 16) < 0, True
Expect "Attach of a Double", v.Attach(CDbl(s.Address)), 0
v.RaiseErrors = True
v.Attach 0
ExpectRaised "Attach of 0, raised", -1, "not usable"
v.Attach "a string"
ExpectRaised "Attach of a string", 13, ""
v.Detach
Expect "after Detach there is no store", v.KeyGet("greeting"), ""
ExpectRaised "a call without a store, raised", -1, "not usable"
Expect "getRtCode without a store", v.getRtCode(), -1
Expect "Check without a store", v.Check(), -1
Expect "Detach leaves the store alive", s.KeyGet("greeting"), "hello"
On Error GoTo 0

' ---- The service binding --------------------------------------------------------------------------
s.RaiseErrors = False
Expect "Locate of a missing library", s.Locate(folder & "\none.dll", "Jex4VBJexi"), -2
Expect "Locate of a missing entry", s.Locate(bridge, "NoSuchEntry"), -3
Expect "Locate of the bridge", s.Locate(bridge, "Jex4VBJexi"), 0
s.CallJexi "Hello, nobody"
Expect "a command without an activation is dropped", s.getRtCode(), 0
s.KeyPut "PrgID", "No.Such.Server"
s.CallJexi "Activate"
Expect "an activation that fails", s.getRtCode(), -601
s.Unlocate

If failures > 0 Then
    WScript.Echo "store_test.vbs: " & failures & " of " & checks & " checks failed"
    WScript.Quit 1
End If
WScript.Echo "store_test.vbs: all " & checks & " checks passed"
WScript.Quit 0
