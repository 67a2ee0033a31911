<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="cs_CZ">
<context>
    <name>DevicePathDialog</name>
    <message>
        <source>Zařízení pro COM %1</source>
        <translation>Device for COM %1</translation>
    </message>
    <message>
        <source>&amp;Cesta k zařízení (např. /dev/ttyUSB0, /dev/pts/3):</source>
        <translation>Device &amp;path (e.g. /dev/ttyUSB0, /dev/pts/3):</translation>
    </message>
    <message>
        <source>Zapíše se do souboru %1,
sekce [Ports], klíč COM%2.</source>
        <translation>It is written to the file %1,
section [Ports], key COM%2.</translation>
    </message>
</context>
<context>
    <name>EventTexts</name>
    <message>
        <source>okno</source>
        <translation>window</translation>
    </message>
    <message>
        <source>aktualizace</source>
        <translation>refresh</translation>
    </message>
    <message>
        <source>server MQTT</source>
        <translation>MQTT broker</translation>
    </message>
    <message>
        <source>blokování</source>
        <translation>interlock</translation>
    </message>
    <message>
        <source>impuls</source>
        <translation>pulse</translation>
    </message>
    <message>
        <source>automatické vypnutí</source>
        <translation>automatic off</translation>
    </message>
    <message>
        <source>návrat modulu</source>
        <translation>module&apos;s return</translation>
    </message>
    <message>
        <source>plán</source>
        <translation>schedule</translation>
    </message>
    <message>
        <source>pravidlo vstupu</source>
        <translation>input rule</translation>
    </message>
    <message>
        <source>ztráta serveru</source>
        <translation>broker lost</translation>
    </message>
    <message>
        <source>ukončení programu</source>
        <translation>program end</translation>
    </message>
    <message>
        <source>čekající vypnutí</source>
        <translation>pending off</translation>
    </message>
    <message>
        <source>modul</source>
        <translation>module</translation>
    </message>
    <message>
        <source>Zapnuto %1 – %2</source>
        <translation>On %1 – %2</translation>
    </message>
    <message>
        <source>Vypnuto %1 – %2</source>
        <translation>Off %1 – %2</translation>
    </message>
    <message>
        <source>%1, opět poslouchá</source>
        <translation>%1, obeys again</translation>
    </message>
    <message>
        <source>Opět vypnuto %1 – %2</source>
        <translation>Off again %1 – %2</translation>
    </message>
    <message>
        <source>Nejde vypnout %1 – %2</source>
        <translation>Does not go off %1 – %2</translation>
    </message>
    <message>
        <source>Opět zapnuto %1 – %2</source>
        <translation>On again %1 – %2</translation>
    </message>
    <message>
        <source>Nejde zapnout %1 – %2</source>
        <translation>Does not go on %1 – %2</translation>
    </message>
</context>
<context>
    <name>HistoryWindow</name>
    <message>
        <source>Historie – Kavlet</source>
        <translation>History – Kavlet</translation>
    </message>
    <message>
        <source>Historie</source>
        <translation>History</translation>
    </message>
    <message>
        <source>Čas</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Kanál</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>Stav</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Předtím</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>Zdroj</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Spojení</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>obnoveno</source>
        <translation>back</translation>
    </message>
    <message>
        <source>ztraceno</source>
        <translation>lost</translation>
    </message>
</context>
<context>
    <name>LinkTexts</name>
    <message>
        <source>neznámý</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>zapnuto</source>
        <translation>on</translation>
    </message>
    <message>
        <source>vypnuto</source>
        <translation>off</translation>
    </message>
    <message>
        <source>zařízení bylo odpojeno</source>
        <translation>the device went away</translation>
    </message>
    <message>
        <source>neplatné číslo portu</source>
        <translation>invalid port number</translation>
    </message>
    <message>
        <source>zařízení neexistuje</source>
        <translation>no such device</translation>
    </message>
    <message>
        <source>přístup odepřen, chybí skupina %1</source>
        <translation>permission denied, not in group %1</translation>
    </message>
    <message>
        <source>přístup odepřen; uživatel musí být ve skupině %1, která zařízení vlastní (např. sudo usermod -aG %1 $USER a znovu se přihlásit)</source>
        <translation>permission denied; join the group %1 (sudo usermod -aG %1 $USER), then log out and in again</translation>
    </message>
    <message>
        <source>přístup odepřen; uživatel k zařízení nemá přístup (vlastník %1, skupina %2)</source>
        <translation>permission denied (owner %1, group %2)</translation>
    </message>
    <message>
        <source>přístup odepřen</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>port používá %1 (PID %2)</source>
        <translation>in use by %1 (pid %2)</translation>
    </message>
    <message>
        <source>port používá jiný program</source>
        <translation>in use by another program</translation>
    </message>
    <message>
        <source>zařízení není sériová linka nebo odmítlo její nastavení</source>
        <translation>not a serial device, or it refused the line settings</translation>
    </message>
    <message>
        <source>cesta k zařízení je příliš dlouhá</source>
        <translation>the device path is too long</translation>
    </message>
    <message>
        <source>zařízení nelze otevřít</source>
        <translation>the device cannot be opened</translation>
    </message>
    <message>
        <source>modul %1 na serveru není</source>
        <translation>no module %1 on the broker</translation>
    </message>
    <message>
        <source>most nedostupný</source>
        <translation>its bridge does not run</translation>
    </message>
    <message>
        <source>server nedostupný</source>
        <translation>the broker cannot be reached</translation>
    </message>
    <message>
        <source>přihlášení odmítnuto</source>
        <translation>login refused</translation>
    </message>
    <message>
        <source>bez spojení</source>
        <translation>the module does not answer</translation>
    </message>
    <message>
        <source>chybná data</source>
        <translation>bad data on the line</translation>
    </message>
    <message>
        <source>port nelze otevřít</source>
        <translation>cannot open the port</translation>
    </message>
    <message>
        <source>zařízení odpojeno v %1</source>
        <translation>the device went away at %1</translation>
    </message>
    <message>
        <source>, čeká se na připojení</source>
        <translation>, waiting for it to come back</translation>
    </message>
    <message>
        <source>Čekající vypnutí nelze přečíst: %1</source>
        <translation>The pending offs cannot be read: %1</translation>
    </message>
    <message>
        <source>Čekající vypnutí nelze uložit: %1</source>
        <translation>The pending offs cannot be kept: %1</translation>
    </message>
    <message>
        <source>Vstup %1</source>
        <translation>Input %1</translation>
    </message>
    <message>
        <source>Rele %1</source>
        <translation>Relay %1</translation>
    </message>
    <message>
        <source>blokováno: %1 je zapnuto</source>
        <translation>blocked: %1 is on</translation>
    </message>
    <message>
        <source>blokováno: stav %1 není znám</source>
        <translation>blocked: the state of %1 is unknown</translation>
    </message>
    <message>
        <source>bez odpovědi</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>bez odpovědi: %1</source>
        <translation>no answer: %1</translation>
    </message>
    <message>
        <source>odmítnuto: %1</source>
        <translation>refused: %1</translation>
    </message>
    <message>
        <source>nepotvrzeno</source>
        <translation>not confirmed</translation>
    </message>
    <message>
        <source>nepřečteno: %1</source>
        <translation>not read: %1</translation>
    </message>
    <message>
        <source>nejde vypnout: %1</source>
        <translation>does not go off: %1</translation>
    </message>
    <message>
        <source>nejde zapnout: %1</source>
        <translation>does not go on: %1</translation>
    </message>
    <message>
        <source>Nejde vypnout od %1</source>
        <translation>Does not go off since %1</translation>
    </message>
    <message>
        <source>Nejde zapnout od %1</source>
        <translation>Does not go on since %1</translation>
    </message>
    <message>
        <source>nejde vypnout</source>
        <translation>does not go off</translation>
    </message>
    <message>
        <source>nejde zapnout</source>
        <translation>does not go on</translation>
    </message>
</context>
<context>
    <name>ModuleDialog</name>
    <message>
        <source>Moduly na serveru %1</source>
        <translation>Modules on the broker %1</translation>
    </message>
    <message>
        <source>část označení nebo názvu</source>
        <translation>part of an id or a name</translation>
    </message>
    <message>
        <source>&amp;Hledat:</source>
        <translation>&amp;Find:</translation>
    </message>
    <message>
        <source>Moduly</source>
        <translation>Modules</translation>
    </message>
    <message>
        <source>Modul</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>Název</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Most</source>
        <translation>Bridge</translation>
    </message>
    <message>
        <source>Stav modulu</source>
        <translation>Module</translation>
    </message>
</context>
<context>
    <name>ModuleListTexts</name>
    <message>
        <source>most běží</source>
        <translation>bridge running</translation>
    </message>
    <message>
        <source>most neběží</source>
        <translation>bridge not running</translation>
    </message>
    <message>
        <source>neznámý</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>odpovídá</source>
        <translation>answering</translation>
    </message>
    <message>
        <source>neodpovídá</source>
        <translation>not answering</translation>
    </message>
    <message>
        <source>zařízení odpojeno</source>
        <translation>device away</translation>
    </message>
    <message>
        <source>port zavřen</source>
        <translation>port closed</translation>
    </message>
</context>
<context>
    <name>Pages</name>
    <message>
        <source>cs</source>
        <comment>the page&apos;s language code</comment>
        <translation>en</translation>
    </message>
    <message>
        <source>Nesprávné jméno nebo heslo.</source>
        <translation>Wrong name or password.</translation>
    </message>
    <message>
        <source>Příliš mnoho nezdařených pokusů. Zkuste to znovu za %1 s.</source>
        <translation>Too many failed tries. Try again in %1 s.</translation>
    </message>
    <message>
        <source>Kavlet – přihlášení</source>
        <translation>Kavlet – log in</translation>
    </message>
    <message>
        <source>Přihlášení</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>Jméno</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Heslo</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Přihlásit</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>Odhlásit</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>Vstupy</source>
        <translation>Inputs</translation>
    </message>
    <message>
        <source>Relé</source>
        <translation>Relays</translation>
    </message>
    <message>
        <source>Aktualizace</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Historie</source>
        <translation>History</translation>
    </message>
    <message>
        <source>Připojuje se…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>Spojení přerušeno, znovu se připojuje…</source>
        <translation>Connection lost, reconnecting…</translation>
    </message>
    <message>
        <source>Jen prohlížení: přepínat smí operátor.</source>
        <translation>View only: an operator may switch.</translation>
    </message>
    <message>
        <source>Odmítnuto</source>
        <translation>Refused</translation>
    </message>
    <message>
        <source>Modul nepotvrdil</source>
        <translation>The module did not confirm</translation>
    </message>
    <message>
        <source>Moduly</source>
        <translation>Modules</translation>
    </message>
    <message>
        <source>Na serveru MQTT není žádný modul.</source>
        <translation>No module on the MQTT broker.</translation>
    </message>
    <message>
        <source>Právě se ověřuje mnoho přihlášení. Zkuste to znovu za chvíli.</source>
        <translation>Many logins are being checked right now. Try again in a moment.</translation>
    </message>
    <message>
        <source>Po pěti nezdařených pokusech se jménem nebo z jedné adresy se čeká 30 s, po každém dalším dvakrát déle, nejvýše 15 minut.</source>
        <translation>After five failed tries for a name or from one address, the next waits 30 s, each further one twice as long, at most 15 minutes.</translation>
    </message>
</context>
<context>
    <name>PortMenu</name>
    <message>
        <source>Zařízení: %1</source>
        <translation>Device: %1</translation>
    </message>
    <message>
        <source>Adaptér: %1</source>
        <translation>Adapter: %1</translation>
    </message>
    <message>
        <source>Zařízení bylo odpojeno v %1</source>
        <translation>The device went away at %1</translation>
    </message>
    <message>
        <source>Poslední otevření selhalo: %1</source>
        <translation>The last open failed: %1</translation>
    </message>
    <message>
        <source>&amp;COM 1</source>
        <translation>&amp;COM 1</translation>
    </message>
    <message>
        <source>C&amp;OM 2</source>
        <translation>C&amp;OM 2</translation>
    </message>
    <message>
        <source>CO&amp;M 3</source>
        <translation>CO&amp;M 3</translation>
    </message>
    <message>
        <source>COM &amp;4</source>
        <translation>COM &amp;4</translation>
    </message>
    <message>
        <source>Zařízení pro COM %1:</source>
        <translation>Devices for COM %1:</translation>
    </message>
    <message>
        <source>(systém nehlásí žádné sériové zařízení)</source>
        <translation>(the system reports no serial device)</translation>
    </message>
    <message>
        <source>Zapíše %1 jako COM %2</source>
        <translation>Writes %1 as COM %2</translation>
    </message>
    <message>
        <source>&amp;Jiné zařízení…</source>
        <translation>&amp;Other device…</translation>
    </message>
    <message>
        <source>Moduly na serveru %1:</source>
        <translation>Modules on the broker %1:</translation>
    </message>
    <message>
        <source>(server nedostupný)</source>
        <translation>(broker unreachable)</translation>
    </message>
    <message>
        <source>(žádné moduly)</source>
        <translation>(no modules)</translation>
    </message>
    <message>
        <source>Port: %1
Verze: %2</source>
        <translation>Port: %1
Version: %2</translation>
    </message>
    <message>
        <source>&amp;Další moduly (%1)…</source>
        <translation>&amp;More modules (%1)…</translation>
    </message>
</context>
<context>
    <name>RelayTexts</name>
    <message>
        <source>Vypne se za %1 s</source>
        <translation>Off in %1 s</translation>
    </message>
    <message>
        <source>Vypne se za %1 min %2 s</source>
        <translation>Off in %1 min %2 s</translation>
    </message>
    <message>
        <source>Zapne se v %1 (plán)</source>
        <translation>On at %1 (schedule)</translation>
    </message>
    <message>
        <source>Vypne se v %1 (plán)</source>
        <translation>Off at %1 (schedule)</translation>
    </message>
    <message>
        <source>Zapne se %1 v %2 (plán)</source>
        <translation>On %1 at %2 (schedule)</translation>
    </message>
    <message>
        <source>Vypne se %1 v %2 (plán)</source>
        <translation>Off %1 at %2 (schedule)</translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message>
        <source>Stav spojení</source>
        <translation>Link status</translation>
    </message>
</context>
<context>
    <name>TfMain</name>
    <message>
        <source>&amp;Konec</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>&amp;Aktualizace</source>
        <translation>&amp;Refresh</translation>
    </message>
    <message>
        <source>&amp;Port</source>
        <translation>&amp;Port</translation>
    </message>
    <message>
        <source>Nastavení serveru MQTT %1 odmítnuto: %2</source>
        <translation>The settings of the MQTT broker %1 were refused: %2</translation>
    </message>
    <message>
        <source>Modul %1 je na serveru MQTT, ale Kavlet.Ini nemá [Mqtt] Host</source>
        <translation>Module %1 is on an MQTT broker, but Kavlet.Ini has no [Mqtt] Host</translation>
    </message>
    <message>
        <source>&amp;Historie…</source>
        <translation>&amp;History…</translation>
    </message>
    <message>
        <source>Historie (Ctrl+H)</source>
        <translation>History (Ctrl+H)</translation>
    </message>
    <message>
        <source>Historie</source>
        <translation>History</translation>
    </message>
</context>
</TS>
