// store_test.js -- Jex.Store from JScript: a store of the script's own
// through every family of operations, each answer checked, raised errors
// caught with try/catch.  Run by cscript:
//   cscript //nologo store_test.js FOLDER JEX4VB
// FOLDER: a folder for files; JEX4VB: the path of Jex4Vb.dll.  Prints one
// line per failed check and exits with 1 when any failed.
var failures = 0, checks = 0;

function expect(what, got, want) {
    checks++;
    if (got !== want) {
        WScript.Echo(
            'FAILED: ' + what + ': got [' + got + '] (' + typeof got + '), wanted [' + want + ']');
        failures++;
    }
}

// Runs f, which must raise an error with this number and a description
// holding `piece`.
function expectRaised(what, f, number, piece) {
    checks++;
    try {
        f();
    } catch (e) {
        if (e.number !== number || e.description.indexOf(piece) < 0) {
            WScript.Echo(
                'FAILED: ' + what + ': raised ' + e.number + ' [' + e.description + '], wanted ' +
                number + ' [...' + piece + '...]');
            failures++;
        }
        return;
    }
    WScript.Echo('FAILED: ' + what + ': nothing raised');
    failures++;
}

var folder = WScript.Arguments(0), bridge = WScript.Arguments(1);

// An error that nothing catches ends a script of wine's cscript without a
// word and with status 0, so every check runs inside a catch.
function main() {
    var s = new ActiveXObject('Jex.Store'), t = new ActiveXObject('Jex.Store');

    // ---- Keys, fallback, nested paths ----------------------------------------------
    expect('Check', s.Check(), 0);
    expect('KeyPut', s.KeyPut('greeting', 'hello'), 0);
    expect('KeyGet', s.KeyGet('greeting'), 'hello');
    expect('KeyIfDef', s.KeyIfDef('greeting'), 1);
    expect('KeyGet of a missing key', s.KeyGet('nothing'), '');
    s.KeyPutInteger('count', 2147483647);
    expect('KeyGetInteger', s.KeyGetInteger('count'), 2147483647);
    s.KeyPut('colour', 'blue');
    expect('fallback', s.KeyGet('colour|sky'), 'blue');
    s.setOption(1, 0);
    expect('no fallback', s.KeyGet('colour|sky'), '');
    s.setOption(1, 1);
    s.KeyPut('profile~name', 'Ada');
    expect('nested', s.KeyGet('profile~name'), 'Ada');
    s.KeyRemove('colour');
    expect('KeyRemove', s.KeyIfDef('colour'), 0);

    // ---- Lists and tables ----------------------------------------------------------------
    s.ArrayNew();
    s.ArrayPut('red', 1);
    s.ArrayPutInteger(-5, 2);
    expect('ArraySave', s.ArraySave('palette') > 0, true);
    s.ArrayFetch('palette');
    expect('ArrayItemNum', s.ArrayItemNum(), 2);
    expect('ArrayGetInteger', s.ArrayGetInteger(2), -5);
    expect('KeyGetM', s.KeyGetM('palette', 1), 'red');
    s.KeyPutM('palette', 'green', 3);
    expect('KeyPutM', s.KeyGetM('palette', 3), 'green');
    s.TableCreate('t');
    s.TableNewRow();
    s.TablePut('x', 1);
    s.TablePutInteger(42, 2);
    s.TableSaveRow(1);
    s.TableSave(2, 1, 1);
    s.TableOpen('t');
    expect('TableGetRowNum', s.TableGetRowNum(), 1);
    s.TableFetchRow(1);
    expect('TableGet', s.TableGet(1), 'x');
    expect('TableGetInteger', s.TableGetInteger(2), 42);

    // ---- Key lists, copies, the whole text, files ----------------------------------------------
    s.KeyListFamily('t');
    expect('KeyListFamily', s.ArrayItemNum(), 2);
    expect('KeyListFamily\'s last', s.ArrayGet(2), 't|#');
    s.KeyCopyFamily(t, 't');
    t.TableOpen('t');
    expect('KeyCopyFamily', t.TableGetColNum(), 2);
    s.KeyCopy(t, 'greeting');
    expect('KeyCopy', t.KeyGet('greeting'), 'hello');
    var text = s.getJex();
    expect('getLen', s.getLen(), text.length);
    s.JexDump(folder + '\\store_js.jex');
    t.JexLoad(folder + '\\store_js.jex');
    expect('JexDump, JexLoad', t.getJex(), text);
    expect('no error so far', s.getRtCode() + t.getRtCode(), 0);

    // ---- Text through the ANSI code page, bytes as they are -------------------------------------
    // (wine's JScript cannot look inside a Byte() -- its VBArray takes arrays of
    // Variants only -- so the bytes are checked through the text they make.)
    s.KeyPutBytes('bin', [104, 0, 105, 124, 126, 96]);
    expect('a JScript array of numbers as bytes', s.KeyGet('bin'), 'h\u0000i|~`');
    expect('the bytes are escaped in the text', s.getJex().indexOf('\nbin~h`0i`3`2`4') >= 0, true);
    t.KeyPutBytes('bin', s.KeyGetBytes('bin'));
    expect('a Byte() handed on', t.KeyGet('bin'), 'h\u0000i|~`');
    s.KeyPutBytes('latin', [99, 97, 102, 233]);
    expect('a byte of the code page is its character', s.KeyGet('latin'), 'caf\u00e9');
    s.KeyPut('latin2', 'caf\u00e9');
    expect(
        'a character of the code page is its byte', s.getJex().indexOf('\nlatin2~caf\u00e9') >= 0,
        true);
    expect(
        'a character of the code page is one byte', s.KeyPut('four', '\u00e9\u00e9\u00e9\u00e9'),
        0);
    expect('so four of them make an integer', s.KeyGetInteger('four'), -370546199);
    t.setJexBytes(s.getJexBytes());
    expect('getJexBytes, setJexBytes', t.getJex(), s.getJex());

    // ---- Errors ---------------------------------------------------------------------------------
    expect('the sticky code', s.KeyGetM('palette', 0), '');
    expect('getRtCode', s.getRtCode(), -103);
    s.RaiseErrors = true;
    expectRaised(
        'a key too long', function() { s.KeyGet(new Array(102).join('k')); }, -200,
        'longer than 100');
    expect('a raised code is taken', s.getRtCode(), 0);
    expectRaised('a bad index', function() { s.ArrayGet(0); }, -103, 'item index');
    expectRaised('a missing file', function() { s.JexLoad(folder + '\\none.jex'); }, -500, 'file');
    // Misuse: the standard answers, which JScript passes on as they are
    // (DISP_E_BADPARAMCOUNT 0x8002000E, DISP_E_TYPEMISMATCH 0x80020005,
    // DISP_E_OVERFLOW 0x8002000A), and its own for an unknown name.
    expectRaised('too few arguments', function() { s.KeyPut('k'); }, -2147352562, '');
    expectRaised('a wrong type', function() { s.KeyPutInteger('k', {}); }, -2147352571, '');
    expectRaised(
        'an object for a byte array', function() { s.KeyPutBytes('k', {}); }, -2147352571, '');
    expectRaised('an unknown name', function() { s.NoSuchMethod(); }, -2146827850, '');
    expect('after every raise the store still works', s.KeyGet('greeting'), 'hello');

    // ---- Attach ---------------------------------------------------------------------------------
    var v = new ActiveXObject('Jex.Store');
    expect('Attach', v.Attach(s.Address), 0);
    expect('through the attached store', v.KeyGet('greeting'), 'hello');
    expect('Attach of 0', v.Attach(0), -1);
    expect('Attach of unreadable memory', v.Attach(4096), -3);
    v.RaiseErrors = true;
    expectRaised('Attach of 0, raised', function() { v.Attach(0); }, -1, 'not usable');
    expectRaised('Attach of a fraction', function() { v.Attach(4096.5); }, -2147352566, '');
    v.Detach();
    expectRaised('no store after Detach', function() { v.KeyGet('greeting'); }, -1, 'not usable');

    // ---- The service binding
    // -----------------------------------------------------------------------
    s.RaiseErrors = false;
    expect('Locate of the bridge', s.Locate(bridge, 'Jex4VBJexi'), 0);
    expect('Locate of a missing entry', s.Locate(bridge, 'Nope'), -3);
    s.Unlocate();
}

try {
    main();
} catch (e) {
    WScript.Echo('FAILED: uncaught error ' + e.number + ': ' + e.description);
    failures++;
}
if (failures > 0) {
    WScript.Echo('store_test.js: ' + failures + ' of ' + checks + ' checks failed');
    WScript.Quit(1);
}
WScript.Echo('store_test.js: all ' + checks + ' checks passed');
WScript.Quit(0);
