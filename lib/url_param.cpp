// Address parts: the query parameter reader (splits the query on "&", each piece at its first
// "=") and the last name of the path.
#include "lib/url_param.h"

int Get_Para_From_Url(const std::string &name, std::string &value, const std::string &address)
{
    std::string text = address.substr(0, 1023);
    size_t question = text.find('?');
    if (question == std::string::npos)
        return -1;
    size_t at = question + 1;
    while (at <= text.size()) {
        size_t end = text.find('&', at);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(at, end - at);
        size_t eq = piece.find('=');
        if (eq != std::string::npos && piece.compare(0, eq, name) == 0 && eq == name.size() &&
            eq + 1 < piece.size()) {
            value = piece.substr(eq + 1);
            return 0;
        }
        at = end + 1;
    }
    return -1;
}

std::string VD_Url_Last_Name(const std::string &address)
{
    std::string url = address.substr(0, address.find_first_of("?#"));
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    while (url.size() > start && url.back() == '/')
        url.pop_back();
    size_t slash = url.rfind('/');
    return slash == std::string::npos || slash < start ? url.substr(start) : url.substr(slash + 1);
}
