' keyget.vbs -- what a key lookup through Jex.Store costs a VBScript
' program, beside a Scripting.Dictionary lookup of the same keys in the
' same run.  Not a test; run it with the cscript of a Windows build's
' prefix, Jex.Store registered (docs/performance.md):
'   cscript //nologo keyget.vbs [RECORDS]
' RECORDS: the number of records (100 by default).  Each figure is the
' time of one call in microseconds, the time of the script's own empty loop
' taken off:
'   KeyGet                 a hit, every key in turn, on the object's own store
'   KeyGet, attached       the same through an object attached to that store
'                          (every call checks the store's memory again)
'   JexValidKey            a method that takes the key as KeyGet does but does
'                          no store work (it checks the key's bytes)
'   getStatus              a method that does next to nothing (one field
'                          read): what every call through the object costs
'   Dictionary             Item of a Scripting.Dictionary with the same keys
'   fresh store, 1 KeyPut  CreateObject("Jex.Store") and one put, per store
' and the object's own share of a KeyGet: what it costs above getStatus.
Option Explicit

Dim records, rounds, i, r, keys, s, t, d, value
records = 100
If WScript.Arguments.Count > 0 Then records = CLng(WScript.Arguments(0))
ReDim keys(records - 1)
Set s = CreateObject("Jex.Store")
Set t = CreateObject("Jex.Store")
Set d = CreateObject("Scripting.Dictionary")
For i = 0 To records - 1
    keys(i) = "customer|" & (100000 + 37 * i) & "|name"
    value = "Customer " & i & ", " & (i Mod 97) & " Market Street"
    s.KeyPut keys(i), value
    d.Add keys(i), value
Next
t.Attach s.Address

' Enough rounds for about 300,000 calls at 100 records (a second or more per
' figure: the script's Timer moves in steps of some milliseconds), fewer for
' bigger stores.
rounds = 3000 * 100 \ records
If rounds < 2 Then rounds = 2

Function PerCall(started)
    PerCall = (Timer - started) * 1000000 / (rounds * records)
End Function

' One loop per figure, written out: a loop shared through a function
' reference would time that call too, and wine's VBScript has no
' ExecuteGlobal to compile one loop per expression.
Dim started, loopOnly, keyget, attached, floor, validKey, dictionary, fresh
started = Timer
For r = 1 To rounds
    For i = 0 To records - 1
        value = i
    Next
Next
loopOnly = PerCall(started)

started = Timer
For r = 1 To rounds
    For i = 0 To records - 1
        value = s.KeyGet(keys(i))
    Next
Next
keyget = PerCall(started) - loopOnly

started = Timer
For r = 1 To rounds
    For i = 0 To records - 1
        value = t.KeyGet(keys(i))
    Next
Next
attached = PerCall(started) - loopOnly

started = Timer
For r = 1 To rounds
    For i = 0 To records - 1
        value = s.getStatus()
    Next
Next
floor = PerCall(started) - loopOnly

started = Timer
For r = 1 To rounds
    For i = 0 To records - 1
        value = s.JexValidKey(keys(i))
    Next
Next
validKey = PerCall(started) - loopOnly

started = Timer
For r = 1 To rounds
    For i = 0 To records - 1
        value = d.Item(keys(i))
    Next
Next
dictionary = PerCall(started) - loopOnly

Dim made
started = Timer
For i = 1 To 2000
    Set made = CreateObject("Jex.Store")
    made.KeyPut "customer|100000|name", "Customer 0"
Next
Set made = Nothing
fresh = (Timer - started) * 1000000 / 2000

If s.getRtCode() <> 0 Then WScript.Quit 1
WScript.Echo "records: " & records & ", calls per figure: " & rounds * records
WScript.Echo "KeyGet                 " & FormatNumber(keyget, 2) & " us"
WScript.Echo "KeyGet, attached       " & FormatNumber(attached, 2) & " us"
WScript.Echo "JexValidKey            " & FormatNumber(validKey, 2) & " us"
WScript.Echo "getStatus              " & FormatNumber(floor, 2) & " us"
WScript.Echo "Dictionary             " & FormatNumber(dictionary, 2) & " us"
WScript.Echo "fresh store, 1 KeyPut  " & FormatNumber(fresh, 2) & " us"
WScript.Echo "KeyGet / Dictionary    " & FormatNumber(keyget / dictionary, 2)
WScript.Echo "object's own share of a KeyGet (above getStatus): " & _
             FormatNumber(100 * (keyget - floor) / keyget, 0) & " %"
WScript.Echo "the store's share of a KeyGet (above JexValidKey): " & _
             FormatNumber(100 * (keyget - validKey) / keyget, 0) & " %"
