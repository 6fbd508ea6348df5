// One loopback media server per end-to-end test program: generated and started before the
// first test, stopped and removed after the last. Tests reach it through g_media.
#pragma once

#include <gtest/gtest.h>
#include <cstdlib>

#include "tests/support/media_server.h"
#include "tests/support/sandbox.h"

inline Media_Server g_media;

class Media_Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/morvane-media-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_media.dir = tmpl;
        ASSERT_TRUE(Media_Generate(g_media.dir + "/www"));
        ASSERT_TRUE(Media_Server_Start(&g_media));
    }
    void TearDown() override
    {
        Media_Server_Stop(&g_media);
        Sandbox_Remove_Tree(g_media.dir);
    }
};

inline const ::testing::Environment *const g_media_environment =
    ::testing::AddGlobalTestEnvironment(new Media_Environment);
