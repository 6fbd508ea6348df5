// OAuth accounts against the fake providers: the tables handed to the page, code exchange, renewal
// (expiry, what each refusal means, rotated refresh tokens, saving, one renewal at a time),
// Twitch's validation, account lookup, revocation, form encoding and where secrets may go.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "lib/http_client.h"
#include "lib/oauth.h"
#include "lib/subscriptions.h"
#include "lib/token_renewal.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/fake_online.h"

namespace {

const char kGoogleToken[] = "/oauth2/v4/token";
const char kTwitchToken[] = "/oauth2/token";
const char kGoogleUserInfo[] = "/oauth2/v2/userinfo";
const char kTwitchUsers[] = "/helix/users";

const char *Token_Path(int kind) { return kind == OAUTH_TYPE_YOUTUBE ? kGoogleToken : kTwitchToken; }
const char *Client_Id(int kind) { return kind == OAUTH_TYPE_YOUTUBE ? kFakeGoogleClientId : kFakeTwitchClientId; }
const char *Secret(int kind) { return kind == OAUTH_TYPE_YOUTUBE ? kFakeGoogleClientSecret : kFakeTwitchClientSecret; }

// Everything of a request a secret could travel in, apart from its form body.
std::string Outside_Body(const Fake_Request &request)
{
    std::string text = request.path + "?" + request.query;
    for (const auto &header : request.headers)
        text += "\n" + header.first + ": " + header.second;
    return text;
}

class OauthTest : public Online_Test {
protected:
    // Checks that the secrets travel only in the form body of token-endpoint requests.
    void Expect_Secrets_Only_In_Token_Bodies()
    {
        for (const Fake_Request &request : fake().Requests()) {
            for (const char *secret : {kFakeGoogleClientSecret, kFakeTwitchClientSecret}) {
                EXPECT_EQ(Outside_Body(request).find(secret), std::string::npos) << request.path;
                bool token_endpoint = request.path == kGoogleToken || request.path == kTwitchToken;
                if (!token_endpoint) {
                    EXPECT_EQ(request.body.find(secret), std::string::npos) << request.path;
                }
            }
        }
    }

    // Now, bracketing a call: the expiry must lie in [before + 3000, after + 3000].
    static int64_t Now() { return (int64_t)time(nullptr); }
    unsigned Mode(const std::string &rooted)
    {
        struct stat st;
        return stat(At(rooted).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    _T_VD_SUBSCRIPTION_OPTION_ record_ = {};
};

TEST_F(OauthTest, TablesNameTheConfiguredHostsAndNoSecret)
{
    const std::string base = fake().Base();
    EXPECT_EQ(aOauthUrlAuth[0], base + "/o/oauth2/auth");
    EXPECT_EQ(aOauthUrlAuth[1], base + "/oauth2/authorize");
    EXPECT_EQ(aOauthUrlToken[0], base + kGoogleToken);
    EXPECT_EQ(aOauthUrlToken[1], base + kTwitchToken);
    EXPECT_EQ(aOauthScope[0], base + "/auth/userinfo.email+" + base + "/auth/youtube.readonly");
    EXPECT_EQ(aOauthScope[1], "user:read:follows+user:read:email");
    EXPECT_EQ(aOauthRedirectUrl[0], base + "/morvane.php");
    EXPECT_EQ(aOauthRedirectUrl[1], base + "/morvane.php");
    EXPECT_EQ(aOauthClientIDs[0], kFakeGoogleClientId);
    EXPECT_EQ(aOauthClientIDs[1], kFakeTwitchClientId);
    for (const Oauth_Table *table : {&aOauthUrlAuth, &aOauthUrlToken, &aOauthScope, &aOauthRedirectUrl, &aOauthClientIDs})
        EXPECT_EQ((*table)[2], "") << "a public channel has no OAuth entry";
}

TEST_F(OauthTest, RenewalStoresTokenAndExpiryTenMinutesEarly)
{
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        // A real "expires_in", as some providers send it, counts like the integer.
        fake().Set_Routes({Fake_Reply("POST", Token_Path(kind), 200,
                                      R"({"access_token":"fresh-token","expires_in":3600.0,"token_type":"bearer"})")});
        record_ = {};
        record_.account_type = (OauthType)kind;
        snprintf(record_.refresh_token, sizeof record_.refresh_token, "1//re+fresh&grant_type=x");
        int64_t before = Now();
        ASSERT_EQ(Get_Access_Token(&record_), 0);
        int64_t after = Now();
        EXPECT_STREQ(record_.access_token, "fresh-token");
        EXPECT_GE(record_.token_expired_time, before + 3000);
        EXPECT_LE(record_.token_expired_time, after + 3000);

        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_FALSE(requests[0].Has_Header("Authorization"));
        // Every value arrives whole, however many "&", "=" and "+" it holds.
        EXPECT_EQ(requests[0].Form("client_id"), Client_Id(kind));
        EXPECT_EQ(requests[0].Form("client_secret"), Secret(kind));
        EXPECT_EQ(requests[0].Form("refresh_token"), "1//re+fresh&grant_type=x");
        EXPECT_EQ(requests[0].Form("grant_type"), "refresh_token");
        Expect_Secrets_Only_In_Token_Bodies();
    }
}

// The token endpoints' refusals as Google and Twitch document them: only a refused refresh
// token means the account's grant is gone; a refused client id or secret is the installation's.
TEST_F(OauthTest, RenewalRefusalsAndBadReplies)
{
    struct Case {
        int kind;
        int status;
        const char *body;
        int expected;
    } cases[] = {
        {0, 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", -126},
        {0, 401, R"({"error":"invalid_client","error_description":"The OAuth client was not found."})",
         VD_RC_CONFIGURATION},
        {0, 401, R"({"error":"invalid_client","error_description":"Unauthorized"})", VD_RC_CONFIGURATION},
        {0, 400, R"({"error":"unauthorized_client","error_description":"Unauthorized"})", VD_RC_CONFIGURATION},
        {0, 400, R"({"error":"invalid_request","error_description":"Could not determine client ID from request."})",
         VD_RC_CONFIGURATION},
        {1, 400, R"({"status":400,"message":"Invalid refresh token"})", -126},
        {1, 400, R"({"status":400,"message":"missing client secret"})", VD_RC_CONFIGURATION},
        {1, 400, R"({"status":400,"message":"invalid client secret"})", VD_RC_CONFIGURATION},
        {1, 403, R"({"status":403,"message":"invalid client secret"})", VD_RC_CONFIGURATION},
        {1, 400, R"({"status":400,"message":"invalid client"})", VD_RC_CONFIGURATION},
        {0, 403, R"({"error":"forbidden"})", VD_RC_CONFIGURATION},
        {1, 500, R"({"status":500,"message":"Internal Server Error"})", -74},
        {0, 200, R"({"expires_in":3600})", -74},
        {1, 200, R"({"access_token":"t","refresh_token":"r","scope":[],"token_type":"bearer"})", -74},
        {0, 200, R"({"access_token":7,"expires_in":3600})", -74},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.status) + " " + c.body);
        fake().Set_Routes({Fake_Reply("POST", Token_Path(c.kind), c.status, c.body)});
        record_ = {};
        record_.account_type = (OauthType)c.kind;
        record_.token_expired_time = 77;
        snprintf(record_.refresh_token, sizeof record_.refresh_token, "refresh");
        snprintf(record_.access_token, sizeof record_.access_token, "old");
        EXPECT_EQ(Get_Access_Token(&record_), c.expected);
        EXPECT_STREQ(record_.access_token, "old");
        EXPECT_STREQ(record_.refresh_token, "refresh");
        EXPECT_EQ(record_.token_expired_time, 77);
    }
    record_.account_type = OAUTH_TYPE_YOUTUBE_CHANNEL;
    fake().Set_Routes({});
    EXPECT_EQ(Get_Access_Token(&record_), -22);
    EXPECT_EQ(Get_Access_Token(nullptr), -22);
    EXPECT_TRUE(fake().Requests().empty());
}

// Twitch gives a new refresh token with every renewal and refuses the old one afterwards; Google
// keeps the refresh token. The record takes whatever the reply carries.
TEST_F(OauthTest, RenewalKeepsTheRefreshTokenTheProviderGives)
{
    fake().Set_Scenario(R"({"twitch": )" + Fake_Twitch(R"("grants": [{"user": "4711", "access": "a0", "refresh": "r0"}])") +
                        R"(, "google": )" + Fake_Google(R"("grants": [{"user": "9", "access": "g0", "refresh": "1//g"}])") +
                        "}");
    struct Case {
        OauthType kind;
        const char *refresh;
        bool rotates;
    } cases[] = {{OAUTH_TYPE_TWITCH, "r0", true}, {OAUTH_TYPE_YOUTUBE, "1//g", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        record_ = {};
        record_.account_type = c.kind;
        snprintf(record_.refresh_token, sizeof record_.refresh_token, "%s", c.refresh);
        ASSERT_EQ(Get_Access_Token(&record_), 0);
        EXPECT_NE(std::string(record_.access_token), "");
        EXPECT_EQ(std::string(record_.refresh_token) != c.refresh, c.rotates) << record_.refresh_token;
        // The refresh token the record now holds renews again; a rotated-out one is refused.
        _T_VD_SUBSCRIPTION_OPTION_ old = record_;
        snprintf(old.refresh_token, sizeof old.refresh_token, "%s", c.refresh);
        EXPECT_EQ(Get_Access_Token(&old), c.rotates ? -126 : 0);
        EXPECT_EQ(Get_Access_Token(&record_), 0);
    }
}

TEST_F(OauthTest, RefreshSavesBothTokensIntoTheSubscriptionFile)
{
    const int32_t iid = 1234;
    const std::string file = "/usr/local/AppYard/morvane/etc/subscription-1234.json";
    WriteFile(file, R"({"subscription":[{"id":4,"account":"a","account_type":"twitch","refresh_token":"r",)"
                    R"("access_token":"old","token_expired_time":1,"enable_auto_download":1}]})");
    record_.id = 4;
    record_.account_type = OAUTH_TYPE_TWITCH;
    snprintf(record_.refresh_token, sizeof record_.refresh_token, "r");
    snprintf(record_.access_token, sizeof record_.access_token, "old");

    fake().Set_Routes({Fake_Reply("POST", kTwitchToken, 400, R"({"status":400,"message":"Invalid refresh token"})")});
    EXPECT_EQ(Refresh_Access_Token(iid, &record_), -126);
    Json_Guard unchanged(Jfile_Read(At(file).c_str()));
    EXPECT_NE(std::string(Jvalue_To_Text(unchanged.get())).find("\"old\""), std::string::npos);

    fake().Set_Routes({Fake_Reply("POST", kTwitchToken, 200,
                                  R"({"access_token":"new","refresh_token":"r2","expires_in":3600,)"
                                  R"("token_type":"bearer"})")});
    ASSERT_EQ(Refresh_Access_Token(iid, &record_), 0);
    Json_Guard saved(Jfile_Read(At(file).c_str()));
    json_object *entries = nullptr;
    ASSERT_EQ(Jdict_Get_List(saved.get(), "subscription", &entries), 0);
    const char *token = nullptr, *refresh = nullptr;
    int64_t expiry = 0;
    ASSERT_EQ(Jdict_Get_Str(Jlist_At(entries, 0), "access_token", &token), 0);
    ASSERT_EQ(Jdict_Get_Str(Jlist_At(entries, 0), "refresh_token", &refresh), 0);
    ASSERT_EQ(Jdict_Get_Int64(Jlist_At(entries, 0), "token_expired_time", &expiry), 0);
    EXPECT_STREQ(token, "new");
    EXPECT_STREQ(refresh, "r2");
    EXPECT_EQ(expiry, record_.token_expired_time);
    EXPECT_EQ(Mode(file), 0600u);
}

// The command thread and the subscription thread may renew one account at the same moment.
// With rotating refresh tokens the second renewal with the refresh token it read earlier would
// be refused (and a refused refresh token ends the subscription): renewals run one at a time,
// and the later ones take the tokens the first one stored.
TEST_F(OauthTest, ConcurrentRenewalsOfOneAccountAllSucceed)
{
    const int32_t iid = 1234;
    const std::string file = "/usr/local/AppYard/morvane/etc/subscription-1234.json";
    WriteFile(file, R"({"subscription":[{"id":4,"account":"a","account_type":"twitch","account_id":"4711",)"
                    R"("refresh_token":"r0","access_token":"a0","token_expired_time":1,"enable_auto_download":1}]})");
    fake().Set_Scenario(R"({"twitch": )" + Fake_Twitch(R"("grants": [{"user": "4711", "access": "a0", "refresh": "r0"}])") +
                        "}");
    _T_VD_SUBSCRIPTION_OPTION_ records[4] = {};
    int results[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        records[i].id = 4;
        records[i].account_type = OAUTH_TYPE_TWITCH;
        snprintf(records[i].refresh_token, sizeof records[i].refresh_token, "r0");
        snprintf(records[i].access_token, sizeof records[i].access_token, "a0");
        threads.emplace_back([&, i] { results[i] = Refresh_Access_Token(iid, &records[i]); });
    }
    for (std::thread &t : threads)
        t.join();
    size_t renewals = 0;
    for (const Fake_Request &r : fake().Requests())
        renewals += r.path == kTwitchToken;
    EXPECT_EQ(renewals, 1u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(results[i], 0) << i;
        EXPECT_STREQ(records[i].access_token, records[0].access_token) << i;
        EXPECT_STREQ(records[i].refresh_token, records[0].refresh_token) << i;
    }
    EXPECT_STRNE(records[0].refresh_token, "r0");
}

TEST_F(OauthTest, TwitchCodeExchangeFillsTheRecordWithHeadersInOrder)
{
    fake().Set_Routes({Fake_Reply("POST", kTwitchToken, 200,
                                  R"({"access_token":"acc","refresh_token":"ref","expires_in":3600,"scope":[]})"),
                       Fake_Reply("GET", kTwitchUsers, 200, R"({"data":[{"id":"4242","login":"streamer"}]})")});
    std::string error = "untouched";
    int64_t before = Now();
    ASSERT_EQ(LoginSubscriptionAccount(OAUTH_TYPE_TWITCH, "a&b=c", &record_, error), 0);
    int64_t after = Now();
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(record_.account_type, OAUTH_TYPE_TWITCH);
    EXPECT_STREQ(record_.access_token, "acc");
    EXPECT_STREQ(record_.refresh_token, "ref");
    EXPECT_STREQ(record_.account, "streamer");
    EXPECT_STREQ(record_.account_id, "4242");
    EXPECT_GE(record_.token_expired_time, before + 3000);
    EXPECT_LE(record_.token_expired_time, after + 3000);

    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 2u);
    const Fake_Request &exchange = requests[0];
    EXPECT_EQ(exchange.path, kTwitchToken);
    EXPECT_FALSE(exchange.Has_Header("Authorization"));
    EXPECT_FALSE(exchange.Has_Form("b")) << "the code was split: " << exchange.body;
    EXPECT_EQ(exchange.Form("code"), "a&b=c");
    EXPECT_EQ(exchange.Form("client_id"), kFakeTwitchClientId);
    EXPECT_EQ(exchange.Form("client_secret"), kFakeTwitchClientSecret);
    EXPECT_EQ(exchange.Form("redirect_uri"), fake().Base() + "/morvane.php");
    EXPECT_EQ(exchange.Form("grant_type"), "authorization_code");

    const Fake_Request &lookup = requests[1];
    EXPECT_EQ(lookup.method, "GET");
    ASSERT_GE(lookup.headers.size(), 2u);
    int client_at = -1, auth_at = -1;
    for (size_t i = 0; i < lookup.headers.size(); i++) {
        if (lookup.headers[i].first == "Client-ID")
            client_at = (int)i;
        if (lookup.headers[i].first == "Authorization")
            auth_at = (int)i;
    }
    ASSERT_GE(client_at, 0);
    EXPECT_EQ(auth_at, client_at + 1);
    EXPECT_EQ(lookup.Header("Client-ID"), kFakeTwitchClientId);
    EXPECT_EQ(lookup.Header("Authorization"), "Bearer acc");
    Expect_Secrets_Only_In_Token_Bodies();
}

TEST_F(OauthTest, GoogleCodeExchangeUsesTheEmailAsAccountAndId)
{
    fake().Set_Routes({Fake_Reply("POST", kGoogleToken, 200, R"({"access_token":"g-acc","refresh_token":"1//g-ref",)"
                                                             R"("expires_in":3599,"token_type":"Bearer"})"),
                       Fake_Reply("GET", kGoogleUserInfo, 200, R"({"id":"1099","email":"someone@example.com"})")});
    std::string error;
    ASSERT_EQ(LoginSubscriptionAccount(OAUTH_TYPE_YOUTUBE, "4/code+with/slash", &record_, error), 0);
    EXPECT_EQ(record_.account_type, OAUTH_TYPE_YOUTUBE);
    EXPECT_STREQ(record_.account, "someone@example.com");
    EXPECT_STREQ(record_.account_id, "someone@example.com");
    EXPECT_STREQ(record_.refresh_token, "1//g-ref");

    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Form("code"), "4/code+with/slash");
    EXPECT_EQ(requests[0].Form("client_id"), kFakeGoogleClientId);
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer g-acc");
    EXPECT_FALSE(requests[1].Has_Header("Client-ID"));
    Expect_Secrets_Only_In_Token_Bodies();
}

TEST_F(OauthTest, CodeExchangeFailures)
{
    const char kTokens[] = R"({"access_token":"acc","refresh_token":"ref","expires_in":3600})";
    struct Case {
        const char *name;
        int token_status;
        const char *token_body;
        int users_status;
        const char *users_body;
        int expected;
        const char *error;   // expected error text ("" when left as it was)
    } cases[] = {
        {"refused 401", 401, R"({"error":"invalid_client","error_description":"Bad \"client\""})", 0, "", -126,
         R"("Bad \"client\"")"},
        {"refused 400", 400, R"({"error":"invalid_grant","error_description":"Invalid code"})", 0, "", -74,
         R"("Invalid code")"},
        {"refused without description", 401, R"({"error":"invalid_client"})", 0, "", -126, ""},
        // Twitch explains in "message".
        {"Twitch refusal", 400, R"({"status":400,"message":"Invalid authorization code"})", 0, "", -74,
         R"("Invalid authorization code")"},
        {"no refresh token", 200, R"({"access_token":"acc","expires_in":3600})", 0, "", -74, ""},
        {"no expiry", 200, R"({"access_token":"acc","refresh_token":"ref"})", 0, "", -74, ""},
        {"not JSON", 200, "<html>", 0, "", -74, ""},
        {"empty user list", 200, kTokens, 200, R"({"data":[]})", -74, ""},
        {"user lookup refused", 200, kTokens, 401, R"({"status":401})", -74, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Route token = Fake_Reply("POST", kTwitchToken, c.token_status, c.token_body);
        token.raw = c.token_body[0] != '{';
        std::vector<Fake_Route> routes = {token};
        if (c.users_status)
            routes.push_back(Fake_Reply("GET", kTwitchUsers, c.users_status, c.users_body));
        fake().Set_Routes(routes);
        record_ = {};
        std::string error;
        EXPECT_EQ(LoginSubscriptionAccount(OAUTH_TYPE_TWITCH, "code", &record_, error), c.expected);
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    EXPECT_EQ(LoginSubscriptionAccount(OAUTH_TYPE_YOUTUBE_CHANNEL, "code", &record_, error), -22);
    EXPECT_EQ(LoginSubscriptionAccount(OAUTH_TYPE_TWITCH, "code", nullptr, error), -22);
}

TEST_F(OauthTest, AccountLookupFailures)
{
    struct Case {
        OauthType kind;
        int status;
        const char *body;
        int expected;
    } cases[] = {
        {OAUTH_TYPE_TWITCH, 200, R"({"data":[]})", -74},
        {OAUTH_TYPE_TWITCH, 200, R"({"data":[{"id":"1"}]})", -74},
        {OAUTH_TYPE_TWITCH, 200, R"({"users":[{"id":"1","login":"x"}]})", -74},
        {OAUTH_TYPE_TWITCH, 401, R"({"status":401})", -126},
        {OAUTH_TYPE_YOUTUBE, 200, R"({"id":"1099"})", -74},
        {OAUTH_TYPE_YOUTUBE, 401, R"({"error":{"code":401}})", -126},
        {OAUTH_TYPE_YOUTUBE, 500, R"({"error":{"code":500}})", -74},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.body);
        fake().Set_Routes({Fake_Reply("GET", c.kind == OAUTH_TYPE_YOUTUBE ? kGoogleUserInfo : kTwitchUsers, c.status,
                                      c.body)});
        record_ = {};
        record_.account_type = c.kind;
        snprintf(record_.account, sizeof record_.account, "before");
        EXPECT_EQ(GetUserEmail(&record_), c.expected);
        EXPECT_STREQ(record_.account, "before");
    }
    fake().Set_Routes({});
    record_.account_type = OAUTH_TYPE_YOUTUBE_CHANNEL;
    EXPECT_EQ(GetUserEmail(&record_), -22);
    EXPECT_EQ(GetUserEmail(nullptr), -22);
    EXPECT_TRUE(fake().Requests().empty());
}

// Both services revoke with a POST form (a GET is refused today: the fake answers it 404).
TEST_F(OauthTest, RevocationIsAPostFormWithTheTokenEncoded)
{
    const char kToken[] = "1//tok&en=x+y/z";
    fake().Set_Scenario(R"({"twitch": )" + Fake_Twitch(R"("grants": [{"user": "1", "access": "a", "refresh": "1//tok&en=x+y/z"}])") +
                        R"(, "google": )" + Fake_Google(R"("grants": [{"user": "1", "access": "b", "refresh": "1//tok&en=x+y/z"}])") +
                        "}");
    struct Case {
        int kind;
        const char *path;
        int expected;
    } cases[] = {{0, "/revoke", 0}, {0, "/revoke", -22}, {1, "/oauth2/revoke", 0}, {1, "/oauth2/revoke", -22}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.expected));
        size_t before = fake().Requests().size();
        // The second time the token is already revoked: the provider refuses it.
        EXPECT_EQ(Revoke_Token(c.kind, kToken), c.expected);
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), before + 1);
        const Fake_Request &r = requests.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.query, "");
        EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(r.Has_Header("Authorization"));
        EXPECT_EQ(r.Form("token"), kToken);
        EXPECT_EQ(r.Form("client_id"), c.kind == 1 ? kFakeTwitchClientId : "");
        Expect_Secrets_Only_In_Token_Bodies();
    }
    // The revoked grants no longer renew.
    record_.account_type = OAUTH_TYPE_TWITCH;
    snprintf(record_.refresh_token, sizeof record_.refresh_token, "%s", kToken);
    EXPECT_EQ(Get_Access_Token(&record_), -126);

    fake().Set_Routes({});
    EXPECT_EQ(Revoke_Token(2, kToken), -22);
    EXPECT_EQ(Revoke_Token(0, nullptr), -22);
    EXPECT_EQ(Revoke_Token(1, ""), -22);
    EXPECT_TRUE(fake().Requests().empty());
}

TEST_F(OauthTest, TwitchValidationAsksWithTheOAuthHeader)
{
    fake().Set_Scenario(R"({"twitch": )" + Fake_Twitch(R"("grants": [{"user": "4711", "access": "live", "refresh": "r"}])") +
                        "}");
    struct Case {
        const char *token;
        int expected;
        size_t requests;
    } cases[] = {{"live", 0, 1}, {"stale", -126, 1}, {"", -126, 0}};
    record_.account_type = OAUTH_TYPE_TWITCH;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token);
        size_t before = fake().Requests().size();
        snprintf(record_.access_token, sizeof record_.access_token, "%s", c.token);
        EXPECT_EQ(VD_Validate_Twitch_Token(&record_), c.expected);
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), before + c.requests);
        if (c.requests) {
            EXPECT_EQ(requests.back().method, "GET");
            EXPECT_EQ(requests.back().path, "/oauth2/validate");
            EXPECT_EQ(requests.back().Header("Authorization"), std::string("OAuth ") + c.token);
        }
    }
    // Every access token issued so far stops working: a 401 from then on.
    fake().Set_Scenario(R"({"keep_grants": true, "expire_access": true, "twitch": )" + Fake_Twitch() + "}");
    snprintf(record_.access_token, sizeof record_.access_token, "live");
    EXPECT_EQ(VD_Validate_Twitch_Token(&record_), -126);
    record_.account_type = OAUTH_TYPE_YOUTUBE;
    EXPECT_EQ(VD_Validate_Twitch_Token(&record_), -22);
    EXPECT_EQ(VD_Validate_Twitch_Token(nullptr), -22);
}

// Removing a subscription revokes an account's refresh token at its provider; a public
// channel's refresh_token is its uploads playlist and never goes to a revocation endpoint.
TEST_F(OauthTest, RemovingASubscriptionRevokesOnlyAnAccountsToken)
{
    const std::string file = "/usr/local/AppYard/morvane/etc/subscription-1234.json";
    WriteFile(file, R"({"subscription":[)"
                    R"({"id":1,"account":"t","account_type":"twitch","refresh_token":"tw-r","enable_auto_download":0},)"
                    R"({"id":2,"account":"g","account_type":"youtube","refresh_token":"g-r","enable_auto_download":0},)"
                    R"({"id":3,"account":"C","account_type":"youtube-channel","refresh_token":"UUchan",)"
                    R"("enable_auto_download":0},)"
                    R"({"id":4,"account":"e","account_type":"twitch","refresh_token":"","enable_auto_download":0}]})");
    fake().Set_Scenario(R"({"twitch": )" + Fake_Twitch(R"("grants": [{"user": "1", "access": "a", "refresh": "tw-r"}])") +
                        R"(, "google": )" + Fake_Google(R"("grants": [{"user": "1", "access": "b", "refresh": "g-r"}])") +
                        "}");
    struct Case {
        int32_t id;
        const char *path;    // the revocation asked; nullptr: none
        const char *token;
    } cases[] = {{1, "/oauth2/revoke", "tw-r"}, {2, "/revoke", "g-r"}, {3, nullptr, nullptr}, {4, nullptr, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        size_t before = fake().Requests().size();
        EXPECT_EQ(Remove_Subscription(1234, c.id, true), 0);
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), before + (c.path ? 1 : 0));
        if (c.path) {
            EXPECT_EQ(requests.back().method, "POST");
            EXPECT_EQ(requests.back().path, c.path);
            EXPECT_EQ(requests.back().Form("token"), c.token);
        }
    }
    EXPECT_EQ(ReadFile(file), R"({"subscription":[]})");
}

}  // namespace
