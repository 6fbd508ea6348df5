// Settings: the installation's settings file (etc/settings.json, mode 0600: it holds client
// secrets), read once per process on first use; every member optional with a default.
// Thread-safe after the first read. Secrets never appear in replies, logs or errors.
#pragma once

#include <string>
#include <vector>

struct VD_Settings {
    std::string youtube_web;              // site root, ends in "/"
    std::string youtube_thumbnail_host;   // host name only
    std::string youtube_api;              // base addresses: no trailing "/"
    std::string google_accounts;
    std::string google_api;
    std::string google_oauth2;            // Google's token revocation service
    std::string twitch_id;
    std::string twitch_api;
    std::string twitch_web;
    std::string oauth_relay;              // base of the relay page; "/morvane.php" is appended
    std::string google_client_id;
    std::string google_client_secret;
    std::string twitch_client_id;
    std::string twitch_client_secret;
    std::string youtube_playlist_key;
    std::vector<std::string> youtube_activity_keys;   // at most five
    std::string verification_proxy;
    std::vector<std::string> supported_hosts;
};

// Fills `out` with the defaults, then with the members of the file at `path` that are
// present and of the right type. 0 when the file was read, -2 when it is missing (defaults
// stand), -22 when it is not a JSON object (defaults stand).
int VD_Settings_Load(const char *path, VD_Settings *out);

// The process's settings, loaded from VD_Path_Settings() on the first call.
const VD_Settings &VD_Settings_Get();

// Host name of the YouTube web site, from its address in the settings.
std::string VD_Settings_Youtube_Host();
