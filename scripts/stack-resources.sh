# Sourced by the demo and by the benchmarks that run the app against the
# local stack (devstack/). `field NAME` reads one value of the stack's
# devstack.json, which $info names; `write_app_resources FOLDER [--bridge]`
# writes the Secrets.plist and the Info.plist (environment "development")
# that the app reads from the folder HALVANE_RESOURCES_DIR names, with the
# web app bridge's address for --bridge.
field() { node -e 'process.stdout.write(String(JSON.parse(require("fs").readFileSync(process.argv[1]))[process.argv[2]]))' "$info" "$1"; }

write_app_resources() {
  local folder=$1 bridge=${2:-}
  entry() { printf '  <key>%s</key><string>%s</string>\n' "$1" "$2"; }
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<plist version="1.0"><dict>'
    entry API_BASE_URL "$(field apiBaseURL)"
    entry COGNITO_DOMAIN "$(field cognitoDomain)"
    entry COGNITO_CLIENT_ID "$(field clientId)"
    entry COGNITO_REDIRECT_URI halvane://oauth/callback
    entry COGNITO_LOGOUT_URI halvane://logout/callback
    [ "$bridge" = --bridge ] && entry WEB_APP_BASE_URL "$(field webAppBaseURL)"
    echo '</dict></plist>'
  } >"$folder/Secrets.plist"
  printf '<?xml version="1.0"?><plist version="1.0"><dict><key>HV_ENVIRONMENT</key><string>development</string></dict></plist>\n' >"$folder/Info.plist"
}
