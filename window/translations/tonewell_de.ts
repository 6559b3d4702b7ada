<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>CardMenu</name>
    <message>
        <source>Tonewell simulated card</source>
        <translation>Simulierte Tonewell-Karte</translation>
    </message>
    <message>
        <source>No ALSA card</source>
        <translation>Keine ALSA-Karte</translation>
    </message>
</context>
<context>
    <name>Panel</name>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>Front left level</source>
        <translation>Pegel vorne links</translation>
    </message>
    <message>
        <source>Front right level</source>
        <translation>Pegel vorne rechts</translation>
    </message>
    <message>
        <source>Front left on</source>
        <translation>Vorne links an</translation>
    </message>
    <message>
        <source>Front right on</source>
        <translation>Vorne rechts an</translation>
    </message>
    <message>
        <source>HPhone left level</source>
        <translation>Pegel Kopfhörer links</translation>
    </message>
    <message>
        <source>HPhone right level</source>
        <translation>Pegel Kopfhörer rechts</translation>
    </message>
    <message>
        <source>HPhone left on</source>
        <translation>Kopfhörer links an</translation>
    </message>
    <message>
        <source>HPhone right on</source>
        <translation>Kopfhörer rechts an</translation>
    </message>
    <message>
        <source>Beep left level</source>
        <translation>Pegel Piepton links</translation>
    </message>
    <message>
        <source>Beep right level</source>
        <translation>Pegel Piepton rechts</translation>
    </message>
    <message>
        <source>Beep left on</source>
        <translation>Piepton links an</translation>
    </message>
    <message>
        <source>Beep right on</source>
        <translation>Piepton rechts an</translation>
    </message>
    <message>
        <source>Master level</source>
        <translation>Pegel Master</translation>
    </message>
    <message>
        <source>Master on</source>
        <translation>Master an</translation>
    </message>
    <message>
        <source>Record left level</source>
        <translation>Pegel Aufnahme links</translation>
    </message>
    <message>
        <source>Record right level</source>
        <translation>Pegel Aufnahme rechts</translation>
    </message>
    <message>
        <source>Record left on</source>
        <translation>Aufnahme links an</translation>
    </message>
    <message>
        <source>Record right on</source>
        <translation>Aufnahme rechts an</translation>
    </message>
    <message>
        <source>Mic Boost level</source>
        <translation>Pegel Mikrofon-Boost</translation>
    </message>
    <message>
        <source>Input source: microphone</source>
        <translation>Eingangsquelle: Mikrofon</translation>
    </message>
    <message>
        <source>Input source: line in</source>
        <translation>Eingangsquelle: Line-In</translation>
    </message>
    <message>
        <source>Front balance lock</source>
        <translation>Kanalkopplung vorne</translation>
    </message>
    <message>
        <source>HPhone balance lock</source>
        <translation>Kanalkopplung Kopfhörer</translation>
    </message>
    <message>
        <source>Beep balance lock</source>
        <translation>Kanalkopplung Piepton</translation>
    </message>
    <message>
        <source>Record balance lock</source>
        <translation>Kanalkopplung Aufnahme</translation>
    </message>
    <message>
        <source>Record mixer: line 1</source>
        <translation>Aufnahmemixer: Line 1</translation>
    </message>
    <message>
        <source>Record mixer: line 2</source>
        <translation>Aufnahmemixer: Line 2</translation>
    </message>
    <message>
        <source>line 1</source>
        <translation>Line 1</translation>
    </message>
    <message>
        <source>line 2</source>
        <translation>Line 2</translation>
    </message>
    <message>
        <source>no line chosen</source>
        <translation>keine Line gewählt</translation>
    </message>
    <message>
        <source>Front control</source>
        <translation>Regler vorne</translation>
    </message>
    <message>
        <source>Front switch</source>
        <translation>Schalter vorne</translation>
    </message>
    <message>
        <source>HPhone control</source>
        <translation>Regler Kopfhörer</translation>
    </message>
    <message>
        <source>HPhone switch</source>
        <translation>Schalter Kopfhörer</translation>
    </message>
    <message>
        <source>Beep control</source>
        <translation>Regler Piepton</translation>
    </message>
    <message>
        <source>Beep switch</source>
        <translation>Schalter Piepton</translation>
    </message>
    <message>
        <source>Master control</source>
        <translation>Regler Master</translation>
    </message>
    <message>
        <source>Master switch</source>
        <translation>Schalter Master</translation>
    </message>
    <message>
        <source>Record line 1 control</source>
        <translation>Regler Aufnahme-Line 1</translation>
    </message>
    <message>
        <source>Record line 1 switch</source>
        <translation>Schalter Aufnahme-Line 1</translation>
    </message>
    <message>
        <source>Record line 2 control</source>
        <translation>Regler Aufnahme-Line 2</translation>
    </message>
    <message>
        <source>Record line 2 switch</source>
        <translation>Schalter Aufnahme-Line 2</translation>
    </message>
    <message>
        <source>Mic Boost control</source>
        <translation>Regler Mikrofon-Boost</translation>
    </message>
    <message>
        <source>Input Source control</source>
        <translation>Regler Eingangsquelle</translation>
    </message>
    <message>
        <source>control</source>
        <translation>Regler</translation>
    </message>
    <message>
        <source>mute</source>
        <translation>stumm</translation>
    </message>
    <message>
        <source>%1 or %2</source>
        <translation>%1 oder %2</translation>
    </message>
    <message>
        <source>This card has no %1</source>
        <translation>Diese Karte hat keinen %1</translation>
    </message>
</context>
<context>
    <name>ProfileCommands</name>
    <message>
        <source>Could not save the profile to %1: %2.</source>
        <translation>Das Profil konnte nicht unter %1 gespeichert werden: %2.</translation>
    </message>
    <message>
        <source>Loaded the profile %1, but %2 of %3 writes failed (%4).</source>
        <translation>Das Profil %1 wurde geladen, aber %2 von %3 Schreibvorgängen sind fehlgeschlagen (%4).</translation>
    </message>
    <message>
        <source>Could not load the profile %1: %2.</source>
        <translation>Das Profil %1 konnte nicht geladen werden: %2.</translation>
    </message>
</context>
<context>
    <name>Refusals</name>
    <message>
        <source>error %1</source>
        <translation>Fehler %1</translation>
    </message>
    <message>
        <source>a folder</source>
        <translation>ein Ordner</translation>
    </message>
    <message>
        <source>a FIFO</source>
        <translation>eine FIFO</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>ein Gerät</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>ein Socket</translation>
    </message>
    <message>
        <source>something else</source>
        <translation>etwas anderes</translation>
    </message>
    <message>
        <source>cannot open: %1</source>
        <translation>lässt sich nicht öffnen: %1</translation>
    </message>
    <message>
        <source>cannot read: %1</source>
        <translation>lässt sich nicht lesen: %1</translation>
    </message>
    <message>
        <source>is %1, not a regular file</source>
        <translation>ist %1, keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>too short: %1 of %2 bytes</source>
        <translation>zu kurz: %1 von %2 Bytes</translation>
    </message>
    <message>
        <source>not a Tonewell profile (bad signature)</source>
        <translation>kein Tonewell-Profil (falsche Signatur)</translation>
    </message>
    <message>
        <source>%1: %2 is outside 0..%3</source>
        <translation>%1: %2 liegt außerhalb von 0..%3</translation>
    </message>
    <message>
        <source>%1: %2 are outside 0..%3</source>
        <translation>%1: %2 liegen außerhalb von 0..%3</translation>
    </message>
    <message>
        <source>%1: the card has no microphone input</source>
        <translation>%1: die Karte hat keinen Mikrofoneingang</translation>
    </message>
    <message>
        <source>%1: the card has no line input</source>
        <translation>%1: die Karte hat keinen Line-Eingang</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Front</source>
        <translation>Vorne</translation>
    </message>
    <message>
        <source>HPhone</source>
        <translation>Kopfhörer</translation>
    </message>
    <message>
        <source>Beep</source>
        <translation>Piepton</translation>
    </message>
    <message>
        <source>Master</source>
        <translation>Master</translation>
    </message>
    <message>
        <source>record line 1</source>
        <translation>Aufnahme-Line 1</translation>
    </message>
    <message>
        <source>record line 2</source>
        <translation>Aufnahme-Line 2</translation>
    </message>
    <message>
        <source>Mic Boost</source>
        <translation>Mikrofon-Boost</translation>
    </message>
    <message>
        <source>Input Source</source>
        <translation>Eingangsquelle</translation>
    </message>
    <message>
        <source>%1 switch</source>
        <translation>Schalter %1</translation>
    </message>
    <message>
        <source>control %1</source>
        <translation>Regler %1</translation>
    </message>
    <message>
        <source>%1 level</source>
        <translation>Pegel %1</translation>
    </message>
    <message>
        <source>cannot write: %1</source>
        <translation>lässt sich nicht schreiben: %1</translation>
    </message>
    <message>
        <source>cannot flush to disk: %1</source>
        <translation>lässt sich nicht auf die Platte bringen: %1</translation>
    </message>
    <message>
        <source>cannot open the folder %1: %2</source>
        <translation>der Ordner %1 lässt sich nicht öffnen: %2</translation>
    </message>
    <message>
        <source>cannot write to it: %1</source>
        <translation>lässt sich nicht beschreiben: %1</translation>
    </message>
    <message>
        <source>the name is not a regular file; nothing was replaced</source>
        <translation>der Name ist keine gewöhnliche Datei; nichts wurde ersetzt</translation>
    </message>
    <message>
        <source>cannot create a file in %1: %2</source>
        <translation>in %1 lässt sich keine Datei anlegen: %2</translation>
    </message>
    <message>
        <source>cannot create a file: %1</source>
        <translation>lässt sich keine Datei anlegen: %1</translation>
    </message>
    <message>
        <source>cannot keep the file&apos;s permissions: %1</source>
        <translation>die Rechte der Datei lassen sich nicht erhalten: %1</translation>
    </message>
    <message>
        <source>cannot close: %1</source>
        <translation>lässt sich nicht schließen: %1</translation>
    </message>
    <message>
        <source>cannot replace the file: %1</source>
        <translation>die Datei lässt sich nicht ersetzen: %1</translation>
    </message>
    <message>
        <source>cannot create the file the link points to: %1</source>
        <translation>die Datei, auf die der Link zeigt, lässt sich nicht anlegen: %1</translation>
    </message>
    <message>
        <source>refusing to follow a link another user owns in a shared folder; nothing was written</source>
        <translation>einem Link eines anderen Benutzers in einem gemeinsamen Ordner wird nicht gefolgt; nichts wurde geschrieben</translation>
    </message>
    <message>
        <source>refusing to follow a link another user owns in a shared folder (%1); nothing was written</source>
        <translation>einem Link eines anderen Benutzers in einem gemeinsamen Ordner wird nicht gefolgt (%1); nichts wurde geschrieben</translation>
    </message>
    <message>
        <source>cannot follow the symbolic link: %1</source>
        <translation>dem symbolischen Link lässt sich nicht folgen: %1</translation>
    </message>
    <message>
        <source>cannot save: %1</source>
        <translation>lässt sich nicht speichern: %1</translation>
    </message>
    <message>
        <source>the name is a symbolic link to %1, not to a file; nothing was replaced</source>
        <translation>der Name ist ein symbolischer Link auf %1, nicht auf eine Datei; nichts wurde ersetzt</translation>
    </message>
    <message>
        <source>the name is %1, not a file; nothing was replaced</source>
        <translation>der Name ist %1, keine Datei; nichts wurde ersetzt</translation>
    </message>
    <message>
        <source>the file kept changing while it was saved</source>
        <translation>die Datei änderte sich immer wieder, während sie gespeichert wurde</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Tonewell</source>
        <translation>Tonewell</translation>
    </message>
    <message>
        <source>Master</source>
        <translation>Master</translation>
    </message>
    <message>
        <source>Front</source>
        <translation>Vorne</translation>
    </message>
    <message>
        <source>R</source>
        <translation>R</translation>
    </message>
    <message>
        <source>L</source>
        <translation>L</translation>
    </message>
    <message>
        <source>Bal</source>
        <translation>Bal</translation>
    </message>
    <message>
        <source>HPhone</source>
        <translation>Kopfh.</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Mic Boost</source>
        <translation>Mikrofon-Boost</translation>
    </message>
    <message>
        <source>Input Source</source>
        <translation>Eingangsquelle</translation>
    </message>
    <message>
        <source>Micropfone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>LineIn</source>
        <translation>Line-In</translation>
    </message>
    <message>
        <source>Record Mixer</source>
        <translation>Aufnahmemixer</translation>
    </message>
    <message>
        <source>Line 1</source>
        <translation>Line 1</translation>
    </message>
    <message>
        <source>Line 2</source>
        <translation>Line 2</translation>
    </message>
    <message>
        <source>Beep</source>
        <translation>Piepton</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Card</source>
        <translation>Karte</translation>
    </message>
    <message>
        <source>Load profile</source>
        <translation>Profil laden</translation>
    </message>
    <message>
        <source>F3</source>
        <translation>F3</translation>
    </message>
    <message>
        <source>Save parametrs</source>
        <translation>Parameter speichern</translation>
    </message>
    <message>
        <source>F2</source>
        <translation>F2</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Alt+X</source>
        <translation>Alt+X</translation>
    </message>
    <message>
        <source>Product information</source>
        <translation>Produktinformation</translation>
    </message>
    <message>
        <source>Tonewell developers</source>
        <translation>Die Tonewell-Entwickler</translation>
    </message>
    <message>
        <source>v. 0.0.3a</source>
        <translation>v. 0.0.3a</translation>
    </message>
</context>
<context>
    <name>tonewell::window::CardChooser</name>
    <message>
        <source>the simulated card</source>
        <translation>die simulierte Karte</translation>
    </message>
    <message>
        <source>ALSA device &apos;%1&apos;</source>
        <translation>ALSA-Gerät &apos;%1&apos;</translation>
    </message>
    <message>
        <source>choose another card in the Card menu, or forget this one by removing %1</source>
        <translation>eine andere Karte im Menü „Karte“ wählen oder diese vergessen, indem %1 gelöscht wird</translation>
    </message>
    <message>
        <source>the card remembered from the Card menu, &apos;%1&apos;, can never open (%2); %3</source>
        <translation>die im Menü „Karte“ gemerkte Karte &apos;%1&apos; lässt sich nie öffnen (%2); %3</translation>
    </message>
    <message>
        <source>%1 is not there (%2); the panel waits for it; %3</source>
        <translation>%1 ist nicht da (%2); das Panel wartet darauf; %3</translation>
    </message>
    <message>
        <source>%1; the panel waits for it</source>
        <translation>%1; das Panel wartet darauf</translation>
    </message>
    <message>
        <source>%1 is not there (%2); the panel waits for it</source>
        <translation>%1 ist nicht da (%2); das Panel wartet darauf</translation>
    </message>
    <message>
        <source>; TONEWELL_DRIVER=sim or the Card menu opens the simulated card</source>
        <translation>; TONEWELL_DRIVER=sim oder das Menü „Karte“ öffnet die simulierte Karte</translation>
    </message>
    <message>
        <source>; the Card menu opens the simulated card</source>
        <translation>; das Menü „Karte“ öffnet die simulierte Karte</translation>
    </message>
    <message>
        <source>the card of the command line</source>
        <translation>die Karte der Befehlszeile</translation>
    </message>
    <message>
        <source>the card remembered from the Card menu</source>
        <translation>die im Menü „Karte“ gemerkte Karte</translation>
    </message>
</context>
<context>
    <name>tonewell::window::TForm1</name>
    <message>
        <source>Open Tonewell Profile</source>
        <translation>Tonewell-Profil öffnen</translation>
    </message>
    <message>
        <source>Save Tonewell Parametrs</source>
        <translation>Tonewell-Parameter speichern</translation>
    </message>
    <message>
        <source>the card</source>
        <translation>die Karte</translation>
    </message>
    <message>
        <source>%1 does not answer (reads fail: %2); the panel keeps what it shows until it does</source>
        <translation>%1 antwortet nicht (Lesen schlägt fehl: %2); das Panel behält, was es zeigt, bis wieder eine Antwort kommt</translation>
    </message>
    <message>
        <source>choose a line under Record Mixer first</source>
        <translation>zuerst eine Line unter „Aufnahmemixer“ wählen</translation>
    </message>
    <message>
        <source>No card answers; the Card menu chooses one</source>
        <translation>Keine Karte antwortet; das Menü „Karte“ wählt eine</translation>
    </message>
    <message>
        <source>%1 does not answer; the Card menu chooses another card</source>
        <translation>%1 antwortet nicht; das Menü „Karte“ wählt eine andere Karte</translation>
    </message>
</context>
<context>
    <name>tonewell::window::TrayIcon</name>
    <message>
        <source>Profiles</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>Start in the tray at login</source>
        <translation>Beim Anmelden im Infobereich starten</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Hide panel</source>
        <translation>Fenster ausblenden</translation>
    </message>
    <message>
        <source>Show panel</source>
        <translation>Fenster zeigen</translation>
    </message>
    <message>
        <source>%1
Master cannot be read</source>
        <translation>%1
Master kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>%1
Master %2, muted</source>
        <translation>%1
Master %2, stumm</translation>
    </message>
    <message>
        <source>%1
Master %2</source>
        <translation>%1
Master %2</translation>
    </message>
    <message>
        <source>No profiles</source>
        <translation>Keine Profile</translation>
    </message>
</context>
</TS>
