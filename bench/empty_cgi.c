// The least a CGI program can do: print a JSON reply and exit. The web benchmark's floor for
// any CGI request (process start and lighttpd's CGI handling). Single-threaded; cannot fail.
#include <stdio.h>

int main(void)
{
    fputs("Content-Type: application/json; charset=utf-8\r\n\r\n{\"success\":true}\n", stdout);
    return 0;
}
