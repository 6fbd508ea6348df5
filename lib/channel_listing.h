// Public YouTube channels through the extractor: which channel page a pasted address names, who a
// channel is (name, id, uploads playlist) when the user adds it, and the newest entries of its
// uploads playlist for the subscription thread. Re-entrant; they share only the title cache files.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <string>

#include "lib/subscription_record.h"

// Looks up "<web>channel/<id>" when channel_id is given and not empty, else "<web>user/<name>"
// when user_name is, else "<web>" (ids go in percent-encoded as VD_Url_Escape does: ASCII
// letters, digits and "-._~" stay as they are). Accepted answers: "youtube:playlist" (name
// "uploader", id "uploader_id", uploads playlist "id") and yt-dlp's "youtube:tab" (name
// "uploader", else "channel"; id the first of "uploader_id", "channel_id" starting with "UC";
// uploads playlist "UU" + the id after "UC"). 0 with the channel's three fields set; -22 when the answer is not JSON, names another
// extractor or lacks a member (channel untouched); the start's failure when the extractor
// cannot run.
int Get_Youtube_Channel_Info(const char *channel_id, const char *user_name, Channel &channel);

// Looks the channel up at a channel page address (as Get_Youtube_Channel_Info after it formed
// the address; an address starting with "-" is refused with -22 and never run).
int VD_Youtube_Channel_Info_At(const std::string &address, Channel &channel);
// The channel page to look up for an address a user pasted, on the configured YouTube site
// ("<web>" below): "<web>channel/<id>" for ".../channel/UC..." or a bare "UC..." id;
// "<web>@<handle>", "<web>c/<name>", "<web>user/<name>" for "@handle" (alone or in an
// address), ".../c/<name>" and ".../user/<name>". An address may begin with "https://",
// "http://" or the host itself, whose "www." or "m." may be there or not; whatever follows the
// name ("/videos", a query, a fragment) is left out. Names are percent-decoded and encoded
// again (VD_Url_Escape). 0 with *page set; -2 when the text is none of these forms (nothing is
// made up for it); -22 for a missing argument.
int VD_Youtube_Channel_Page(const char *pasted, std::string *page);

// Appends playlist items {"id", "url", "provider", "title"?, "thumbnail"} for the positions
// first..last of "<web>playlist?list=<id>", in reverse playlist order (the last item is the
// entry at `first`); entries without "id" are skipped, titled items are also stored in the
// title cache under their "url". 0; -22 for a missing array or playlist id, or when the
// answer is not JSON or has no "entries" array (array untouched); the start's failure.
int Get_YT_Playlist_BY_Youtube_DL(json_object *array, const char *playlist_id, int32_t first, int32_t last);
