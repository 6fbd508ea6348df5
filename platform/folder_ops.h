// Folder work relative to open folders, never through a link: a walk beneath a folder one
// component at a time, placing a file under the first free name without ever replacing one,
// and removing a tree. The calls use the calling thread's identity: callers that act for a
// user hold a User_Fs_Scope (identity.h), so the kernel checks each step against the user's
// rights. Any thread; results are 0 or a negated errno.
#pragma once

#include <string>
#include <sys/types.h>

// Opens `rest` ("", or "/a/b" with no empty, "." or ".." part) beneath the open folder `base`
// with O_PATH|O_DIRECTORY|O_NOFOLLOW at every step: a link, a file or a folder the identity
// may not search refuses the walk (-ELOOP/-ENOTDIR/-EACCES, a malformed rest -EINVAL). A
// missing component ends the walk: *fd is then the deepest folder that exists and *missing
// the number of components left (0 when the whole path was opened). The caller closes *fd.
int Folder_Walk(int base, const char *rest, int *fd, int *missing);

// Folder_Walk that creates the last component (with `mode`) when only it is missing. 0 with *fd.
int Folder_Open_Creating_Last(int base, const char *rest, mode_t mode, int *fd);

// Moves the regular file `from_name` of folder `from` into folder `to` under the first free
// name of `base` + `ext`, `base` + " (1)" + `ext`, ... (at most `tries` names): a rename that
// refuses to replace, or a hard link, on one file system; across file systems a copy into a
// file created exclusively (O_EXCL|O_NOFOLLOW, the source's permission bits), flushed, after
// which the source is removed. An existing name or a link planted at it is never written
// through. 0 with *placed the name used; -EEXIST when every name was taken; the errno of the
// step that failed otherwise (a partial copy is removed).
int Folder_Place_File(int from, const char *from_name, int to, const std::string &base, const std::string &ext,
                      int tries, std::string *placed);

// Removes `name` in folder `dir`: a file or link itself, or a folder with everything in it,
// walking with descriptors and never following a link. 0 also when it did not exist.
int Folder_Remove_Tree(int dir, const char *name);
