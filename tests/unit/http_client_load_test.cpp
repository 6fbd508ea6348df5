// The HTTP client's on-demand libcurl: absent until the first request (escaping never loads it),
// loaded once when several threads start together. Its own program: no earlier request may run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/http_client.h"
#include "platform/guards.h"
#include "tests/support/loopback.h"

namespace {

bool Curl_Loaded()
{
    void *handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);   // drops only the reference RTLD_NOLOAD took
    return true;
}

TEST(HttpClientLoad, LibcurlIsLoadedByTheFirstRequestsOnly)
{
    ASSERT_FALSE(Curl_Loaded()) << "libcurl is in the process before any request: is it linked again?";

    EXPECT_EQ(VD_Url_Escape("a b/c"), "a%20b%2Fc");
    int32_t status = 7;
    EXPECT_EQ(Get_HTTP_Response(nullptr, &status, "http://127.0.0.1:9/", nullptr, {}, 1000), -22);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(Curl_Loaded()) << "escaping or a refused call loaded libcurl";

    Loopback_Closed_Port refusing;
    ASSERT_GT(refusing.port(), 0);
    // Eight threads make the process's first requests together: each waits for the one load
    // and gets its own transfer's result.
    const int kThreads = 8;
    std::vector<int> results(kThreads, 0);
    std::vector<int32_t> statuses(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            File_Guard sink(tmpfile());
            results[i] = sink.get() ? Get_HTTP_Response(sink.get(), &statuses[i], refusing.Url().c_str(), nullptr,
                                                        {"X-Test: 1"}, 5000)
                                    : -999;
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(results[i], -ECONNREFUSED) << "thread " << i;
        EXPECT_EQ(statuses[i], 0) << "thread " << i;
    }
    EXPECT_TRUE(Curl_Loaded());
}

}  // namespace
