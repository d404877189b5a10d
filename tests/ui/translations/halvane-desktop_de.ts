<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>halvane::LoginView</name>
    <message>
        <source>Sign &amp;in with Cognito (Hosted UI)</source>
        <translation>Mit Cognito &amp;anmelden (Hosted UI)</translation>
    </message>
</context>
<context>
    <name>CognitoAuthError</name>
    <message>
        <source>Could not start the system browser for sign-in.</source>
        <translation>Der Browser für die Anmeldung konnte nicht gestartet werden.</translation>
    </message>
</context>
</TS>
