<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>CognitoAuthError</name>
    <message>
        <source>Cognito: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Token exchange failed (%1): %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Token exchange failed (HTTP %1): %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not build Cognito authorize URL. Check COGNITO_DOMAIN and COGNITO_CLIENT_ID.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in did not return to the app. Check COGNITO_REDIRECT_URI matches the Cognito app client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not start the system browser for sign-in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in session ended unexpectedly. Try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in was cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No authorization code in callback URL.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in callback did not match the expected state value.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No refresh token available for session restore.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid Cognito token URL.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not build token request.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unexpected token response from Cognito.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing API or Cognito settings. Add Secrets.plist to /etc/halvane-desktop and reload.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KeyringWording</name>
    <message>
        <source>The keyring is locked, so Halvane cannot read or keep your sign-in. Press “Sign in with Cognito (Hosted UI)” to unlock it, or unlock it yourself: on GNOME, unlock the “Login” keyring in Passwords and Keys (Seahorse); on KDE, open the wallet in KWallet Manager.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No keyring service is running, so Halvane cannot keep your sign-in. On GNOME, install and start GNOME Keyring (gnome-keyring); on KDE, enable the KDE Wallet subsystem in System Settings. Then sign in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The keyring has no default collection to keep your sign-in in. On GNOME, create a keyring in Passwords and Keys (Seahorse) and set it as default; on KDE, create a wallet in KWallet Manager. Then sign in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The keyring service is not answering, so Halvane cannot read or keep your sign-in. Log out of the desktop and back in, or restart the keyring (gnome-keyring-daemon on GNOME, kwalletd on KDE), then sign in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The keyring refused access to the sign-in. Allow Halvane in the keyring&apos;s prompt, then sign in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The keyring reported an error. Halvane&apos;s log (journalctl --user -t halvane-desktop) has the details.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not save the sign-in to the keyring: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KWallet cannot hand your sign-in over securely: its encryption plugin is missing. Install the package libqca-qt5-2-plugins (sudo apt install libqca-qt5-2-plugins), log out of the desktop and back in, then sign in.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Dashboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incidents</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PlistReader</name>
    <message>
        <source>%1 cannot be read (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not used: %2.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SignInHelper</name>
    <message>
        <source>The sign-in helper got no request it understands.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in helper was asked for something it does not do.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in address is not a secure (https) address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The page&apos;s process stopped.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HelperSignInSheet</name>
    <message>
        <source>The sign-in window answered something the application does not understand.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in window did not open in time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in window was closed by the application.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in helper could not be started: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in window stopped unexpectedly.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in window closed without an answer (exit code %1).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatusWording</name>
    <message>
        <source>Error: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTP 401 — id_token invalid or expired. Sign out and sign in again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network error: %1 (code %2). Check API base URL, VPN, and that the service is up.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network error: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No id_token in the keyring.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TransportError</name>
    <message>
        <source>Could not connect to the server (connection refused).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server closed the connection before answering.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found (%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A secure connection to the server could not be made: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The proxy server failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server redirected the request too often or to an unsafe address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The URL&apos;s scheme is not supported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The request failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server sent more than %1 MB.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server did not finish its answer within %1 s.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UserFacingError</name>
    <message>
        <source>An unexpected error occurred.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SignInSheetError</name>
    <message>
        <source>The sign-in window was closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in window could not be shown over the application window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The embedded browser failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in page could not be loaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in page&apos;s certificate was refused.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The certificate of %1 was refused.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane</name>
    <message>
        <source>(none)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not asked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>asking…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no Secret Service running (start GNOME Keyring or KWallet)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not answering</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>running; the default keyring is locked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>running; the default keyring is unlocked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>running; no default keyring yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown (no os-release)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none (no session bus)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none (no program owns %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>process %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, process %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none (direct connection)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (SOCKS5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (HTTP)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy for %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none (no %1 in the folders above; HALVANE_EXTRA_CA_CERTS not set)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (from %2), not used: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (from %2, %3 certificate(s))</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::AboutDialog</name>
    <message>
        <source>About Halvane Desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Halvane Desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to the agency&apos;s incident service and check its API. When you ask for help, copy the diagnostics below into your request: they hold no token or password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>C&amp;opy Diagnostics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Save…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Diagnostics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saving to %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not save to %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::CommandLine</name>
    <message>
        <source>Halvane Desktop: sign in to the agency&apos;s incident service and check its API.
Configuration, environment variables, the log and exit statuses: man halvane-desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show this help and exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the version and exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A halvane:// address to open, as the browser hands it back after sign-in. With Halvane Desktop already running, it goes to that instance.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try &apos;%1 --help&apos; for more information.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::DashboardView</name>
    <message>
        <source>Dashboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offline / constrained</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>API health (unauthenticated)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Session (authenticated)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking API…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are signed in. Tokens are stored in the keyring. Use the checks below to verify API connectivity and JWT acceptance.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Ping GET /api/health</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Validate GET /api/me</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::Diagnostics</name>
    <message>
        <source>Halvane Desktop %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Qt %1, platform %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desktop: %1, session: %2, language: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Secrets.plist: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Info.plist: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Looked for in: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Set in the environment: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Environment: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  API base: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Web app base: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(none: embedded sign-in)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Cognito domain: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Complete: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyring (Secret Service): %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signed in: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log: the systemd journal. Read it with: journalctl --user -t halvane-desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log: standard error of the process (no journal, or HALVANE_LOG_STDERR is set)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  As the app last found it: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>asking…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Operating system: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browser engine: %1 (built with); the sign-in window reported: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(not opened in this run)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Not used: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Extra certificate authorities: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Proxy: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Provider: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last error: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(none in this run)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last %1 lines of this run&apos;s log:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GNOME Keyring (gnome-keyring-daemon)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KWallet (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KeePassXC (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no answer within %1 s</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::HalvaneDesktopApp</name>
    <message>
        <source>Halvane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign &amp;Out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About Halvane Desktop</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::IncidentsPlaceholderView</name>
    <message>
        <source>Placeholder list — JSON mapping ships in a later phase. Contract: &lt;code&gt;apps/web/lib/api&lt;/code&gt; → &lt;code&gt;fetchIncidents&lt;/code&gt;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incidents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Placeholder list — JSON mapping ships in a later phase. Contract: apps/web/lib/api → fetchIncidents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Fetch preview (authorized)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::LoginView</name>
    <message>
        <source>Halvane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in with your agency Cognito user. A browser window opens for Hosted UI; the app stores tokens in the keyring and opens the workspace.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign &amp;in with Cognito (Hosted UI)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Reload configuration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::LoginViewModel</name>
    <message>
        <source>Signed in. Opening dashboard…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reloaded Secrets.plist and environment.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Environment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>API base</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web app base</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cognito domain</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Redirect URI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign-in completed but no id_token in the keyring.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for browser…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for the keyring to be unlocked…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>— (embedded sign-in window)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no — add Secrets.plist to /etc/halvane-desktop</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::MainShellView</name>
    <message>
        <source>Halvane</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::OnlineBadge</name>
    <message>
        <source>Online</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::SessionStore</name>
    <message>
        <source>Session expired. Please sign in again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in service could not be reached, so your session could not be renewed. Your sign-in is kept: Halvane tries again when the network is back, or when you press “Sign in with Cognito (Hosted UI)”.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvane::SignInSheetWindow</name>
    <message>
        <source>Sign In</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Secure connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not secure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address: connecting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address: %1, %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign In — %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blocked a page that is not secure (%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blocked an address the sign-in cannot open.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
