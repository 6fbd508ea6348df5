// Address actions of the web API: check_url, get_format and get_prefer_format answered in
// process (extractor lookups bounded to 25 s on worker threads), list_playlist (the YouTube
// playlist feed, else the extractor with parallel lookups of untitled entries, 25 s in all),
// and add_download / add_playlist forwarded to fetchd. Each prints its own reply.
#pragma once

#include <cstdint>

int Video_Downloader_Check_Url();
int Video_Downloader_Get_Format();
int Video_Downloader_Get_Prefer_Format();
// Prints the reply and ends the process (ending unfinished lookups with it).
int Video_Downloader_List_Playlist();
int Video_Downloader_Add_Download(int32_t iid);
int Video_Downloader_Add_Playlist(int32_t iid);
