# Fake Twitch and Google accounts services for fake_online.py: they answer as the services
# document their endpoints today, with state (issued grants, rotated refresh tokens, revoked
# grants) kept in memory. Called under the server's lock, one request at a time.
#
# Scenario members (each optional; a provider absent from the scenario answers nothing):
#   "twitch": {
#     "client_id", "client_secret": what the token, validate and revoke endpoints and Helix accept,
#     "redirect_uri": when set, the code exchange must name it,
#     "users": [{"id", "login", "display_name", "code": an authorization code that links the
#                user (once, as a real code), "scopes": the scopes its grants carry (default user:read:follows and
#                user:read:email), "follows": [broadcaster id, ...]}],
#     "channels": [{"id", "login", "display_name", "videos": [Helix video object, ...]}],
#     "grants": [{"user", "access", "refresh", "scopes", "access_expired"}]: grants made before
#                (accounts linked earlier), valid until refreshed or revoked; with
#                "access_expired" the access token no longer works, the refresh token does,
#     "expires_in": lifetime given for new access tokens (default 14400),
#     "page_size": most followed channels in one page, below what "first" asks (default 100)}
#   "google": {
#     "client_id", "client_secret",
#     "users": [{"id", "email", "code", "subscriptions": [{"title", "channelId"}]}],
#     "grants": [{"user", "access", "refresh"}],
#     "api_key": the Data API key requests without an account must carry,
#     "playlists": {PLAYLIST_ID: [{"videoId", "title", "publishedAt"}, ...]} newest first,
#     "quota_exceeded": true: every Data API request answers 403 "quotaExceeded",
#     "expires_in": default 3599, "page_size": default 50}
#   "keep_grants": true: the grants issued so far (and the codes used) survive this scenario,
#     whose own "grants" are then not added (otherwise a new scenario starts from them alone);
#   "expire_access": true: every access token issued so far stops working (a 401 until renewed);
#     the fake reads a scenario when the next request comes, so only grants of a scenario it
#     has read by then are kept.
#
# Twitch endpoints: POST /oauth2/token, GET /oauth2/validate, POST /oauth2/revoke,
# GET /helix/users, GET /helix/channels/followed, GET /helix/videos, and the switched-off
# GET /helix/users/follows (410). Google endpoints: POST /oauth2/v4/token and /token,
# POST /revoke, GET /oauth2/v2/userinfo, GET /youtube/v3/subscriptions and
# /youtube/v3/playlistItems. Any other method or path is not answered here (the server's 404).
import base64
import itertools
import json

_counter = itertools.count(1)

DEFAULT_TWITCH_SCOPES = ["user:read:follows", "user:read:email"]


def _cursor(offset):
    return base64.b64encode(json.dumps({"o": offset}).encode()).decode()


def _offset(cursor):
    try:
        return int(json.loads(base64.b64decode(cursor.encode()).decode())["o"])
    except (ValueError, KeyError, TypeError):
        return None


def _page(items, first, page_size, after):
    """One page of a list and its next cursor ("" at the end); None for a bad cursor."""
    start = 0
    if after:
        start = _offset(after)
        if start is None:
            return None
    size = max(1, min(first, page_size))
    chunk = items[start:start + size]
    more = start + size < len(items)
    return chunk, (_cursor(start + size) if more else "")


def _int_param(query, name, default):
    try:
        return int(query.get(name, [str(default)])[0])
    except ValueError:
        return default


class Grants:
    """Issued grants: each has an access token, a refresh token, a user and scopes."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.by_access = {}
        self.by_refresh = {}

    def add(self, user, scopes, access=None, refresh=None):
        n = next(_counter)
        grant = {"user": user, "scopes": list(scopes),
                 "access": access or "%s-access-%d" % (self.prefix, n),
                 "refresh": refresh or "%s-refresh-%d" % (self.prefix, n)}
        self.by_access[grant["access"]] = grant
        self.by_refresh[grant["refresh"]] = grant
        return grant

    def renew(self, grant, rotate):
        """A new access token for the grant; with `rotate` a new refresh token too, the old one
        no longer accepted."""
        n = next(_counter)
        self.by_access.pop(grant["access"], None)
        grant["access"] = "%s-access-%d" % (self.prefix, n)
        self.by_access[grant["access"]] = grant
        if rotate:
            self.by_refresh.pop(grant["refresh"], None)
            grant["refresh"] = "%s-refresh-%d" % (self.prefix, n)
            self.by_refresh[grant["refresh"]] = grant
        return grant

    def revoke(self, grant):
        self.by_access.pop(grant["access"], None)
        self.by_refresh.pop(grant["refresh"], None)

    def expire_access(self):
        self.by_access.clear()


class Provider:
    name = ""

    def __init__(self):
        self.config = None
        self.grants = Grants(self.prefix)
        self.used_codes = set()

    def load(self, config, keep_grants, expire_access):
        self.config = config if isinstance(config, dict) else None
        if not keep_grants:
            self.grants = Grants(self.prefix)
            self.used_codes = set()
            for g in (self.config or {}).get("grants", []):
                grant = self.grants.add(g["user"], g.get("scopes", self.default_scopes()), g.get("access"),
                                        g.get("refresh"))
                if g.get("access_expired"):
                    self.grants.by_access.pop(grant["access"], None)
        if expire_access:
            self.grants.expire_access()

    def default_scopes(self):
        return []

    def take_code(self, code):
        """The user an authorization code links; a code works once."""
        user = self.user("code", code) if code not in self.used_codes else None
        if user:
            self.used_codes.add(code)
        return user

    def user(self, key, value):
        for u in (self.config or {}).get("users", []):
            if u.get(key) == value:
                return u
        return None


def _reply(status, body):
    return status, body


class Twitch(Provider):
    prefix = "tw"

    def default_scopes(self):
        return DEFAULT_TWITCH_SCOPES

    def error(self, status, message, error=None):
        body = {"status": status, "message": message}
        if error:
            body = {"error": error, "status": status, "message": message}
        return _reply(status, body)

    def token_grant(self, grant):
        return _reply(200, {"access_token": grant["access"], "expires_in": self.config.get("expires_in", 14400),
                            "refresh_token": grant["refresh"], "scope": grant["scopes"], "token_type": "bearer"})

    def token(self, form):
        c = self.config
        if form.get("client_id") != c.get("client_id"):
            return self.error(400, "invalid client")
        if not form.get("client_secret"):
            return self.error(400, "missing client secret")
        if form.get("client_secret") != c.get("client_secret"):
            return self.error(400, "invalid client secret")
        kind = form.get("grant_type")
        if kind == "authorization_code":
            user = self.take_code(form.get("code"))
            if not user or ("redirect_uri" in c and form.get("redirect_uri") != c["redirect_uri"]):
                return self.error(400, "Invalid authorization code")
            return self.token_grant(self.grants.add(user["id"], user.get("scopes", DEFAULT_TWITCH_SCOPES)))
        if kind == "refresh_token":
            grant = self.grants.by_refresh.get(form.get("refresh_token", ""))
            if not grant:
                return self.error(400, "Invalid refresh token")
            return self.token_grant(self.grants.renew(grant, rotate=True))
        return self.error(400, "Invalid grant type")

    def bearer(self, headers):
        """The grant of the request's user token, or an error reply."""
        if headers.get("client-id") != self.config.get("client_id"):
            return None, self.error(401, "Client ID and OAuth token do not match", "Unauthorized")
        auth = headers.get("authorization", "")
        grant = self.grants.by_access.get(auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
        if not grant:
            return None, self.error(401, "Invalid OAuth token", "Unauthorized")
        return grant, None

    def someone(self, user_id):
        for u in self.config.get("users", []) + self.config.get("channels", []):
            if u.get("id") == user_id:
                return u
        return None

    def helix_user(self, u):
        return {"id": u["id"], "login": u.get("login", ""), "display_name": u.get("display_name", u.get("login", "")),
                "type": "", "broadcaster_type": "", "description": "", "created_at": "2016-12-14T20:32:28Z"}

    def handle(self, method, path, query, headers, form):
        c = self.config
        if c is None:
            return None
        if method == "POST" and path == "/oauth2/token":
            return self.token(form)
        if method == "GET" and path == "/oauth2/validate":
            auth = headers.get("authorization", "")
            grant = self.grants.by_access.get(auth[len("OAuth "):]) if auth.startswith("OAuth ") else None
            if not grant:
                return self.error(401, "invalid access token")
            login = (self.someone(grant["user"]) or {}).get("login", "")
            return _reply(200, {"client_id": c.get("client_id"), "login": login, "scopes": grant["scopes"],
                                "user_id": grant["user"], "expires_in": c.get("expires_in", 14400)})
        if method == "POST" and path == "/oauth2/revoke":
            if form.get("client_id") != c.get("client_id"):
                return self.error(404, "client does not exist")
            token = form.get("token", "")
            grant = self.grants.by_access.get(token) or self.grants.by_refresh.get(token)
            if not grant:
                return self.error(400, "Invalid token")
            self.grants.revoke(grant)
            return _reply(200, "")
        if method != "GET" or not path.startswith("/helix/"):
            return None
        if path == "/helix/users/follows":
            return self.error(410, "The API is no longer available", "Gone")
        grant, refused = self.bearer(headers)
        if refused:
            return refused
        first = min(max(_int_param(query, "first", 20), 1), 100)
        if path == "/helix/users":
            ids = query.get("id", [])
            found = [self.someone(i) for i in ids] if ids else [self.someone(grant["user"])]
            return _reply(200, {"data": [self.helix_user(u) for u in found if u]})
        if path == "/helix/channels/followed":
            if "user:read:follows" not in grant["scopes"]:
                return self.error(401, "Missing scope: user:read:follows", "Unauthorized")
            if query.get("user_id", [""])[0] != grant["user"]:
                return self.error(400, "The ID in user_id must match the user ID found in the request's OAuth token.",
                                  "Bad Request")
            follows = [self.someone(i) for i in (self.someone(grant["user"]) or {}).get("follows", [])]
            follows = [{"broadcaster_id": u["id"], "broadcaster_login": u.get("login", ""),
                        "broadcaster_name": u.get("display_name", ""), "followed_at": "2022-05-24T22:22:08Z"}
                       for u in follows if u]
            page = _page(follows, first, c.get("page_size", 100), query.get("after", [""])[0])
            if page is None:
                return self.error(400, "Invalid cursor", "Bad Request")
            return _reply(200, {"total": len(follows), "data": page[0],
                                "pagination": {"cursor": page[1]} if page[1] else {}})
        if path == "/helix/videos":
            channel = self.someone(query.get("user_id", [""])[0])
            if not channel:
                return self.error(400, "Invalid user_id", "Bad Request")
            page = _page(channel.get("videos", []), first, 100, query.get("after", [""])[0])
            if page is None:
                return self.error(400, "Invalid cursor", "Bad Request")
            return _reply(200, {"data": page[0], "pagination": {"cursor": page[1]} if page[1] else {}})
        return None


class Google(Provider):
    prefix = "g"

    def oauth_error(self, status, error, description):
        return _reply(status, {"error": error, "error_description": description})

    def api_error(self, status, reason, message, domain="global"):
        return _reply(status, {"error": {"code": status, "message": message,
                                         "errors": [{"message": message, "domain": domain, "reason": reason}]}})

    def token(self, form):
        c = self.config
        if not form.get("client_id"):
            return self.oauth_error(400, "invalid_request", "Could not determine client ID from request.")
        if form.get("client_id") != c.get("client_id"):
            return self.oauth_error(401, "invalid_client", "The OAuth client was not found.")
        if form.get("client_secret") != c.get("client_secret"):
            return self.oauth_error(401, "invalid_client", "Unauthorized")
        kind = form.get("grant_type")
        expires = c.get("expires_in", 3599)
        if kind == "authorization_code":
            user = self.take_code(form.get("code"))
            if not user:
                return self.oauth_error(400, "invalid_grant", "Malformed auth code.")
            grant = self.grants.add(user["id"], [])
            return _reply(200, {"access_token": grant["access"], "expires_in": expires,
                                "refresh_token": grant["refresh"], "scope": "openid", "token_type": "Bearer"})
        if kind == "refresh_token":
            grant = self.grants.by_refresh.get(form.get("refresh_token", ""))
            if not grant:
                return self.oauth_error(400, "invalid_grant", "Token has been expired or revoked.")
            grant = self.grants.renew(grant, rotate=False)
            return _reply(200, {"access_token": grant["access"], "expires_in": expires, "scope": "openid",
                                "token_type": "Bearer"})
        return self.oauth_error(400, "unsupported_grant_type", "Invalid grant_type: %s" % kind)

    def bearer(self, headers):
        auth = headers.get("authorization", "")
        grant = self.grants.by_access.get(auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
        if not grant:
            return None, self.api_error(401, "authError", "Request had invalid authentication credentials.")
        return grant, None

    def quota(self):
        if self.config.get("quota_exceeded"):
            return self.api_error(403, "quotaExceeded", "The request cannot be completed because you have exceeded "
                                  "your <a href=\"/youtube/v3/getting-started#quota\">quota</a>.", "youtube.quota")
        return None

    def handle(self, method, path, query, headers, form):
        c = self.config
        if c is None:
            return None
        if method == "POST" and path in ("/oauth2/v4/token", "/token"):
            return self.token(form)
        if method == "POST" and path == "/revoke":
            token = form.get("token", "")
            grant = self.grants.by_access.get(token) or self.grants.by_refresh.get(token)
            if not grant:
                return self.oauth_error(400, "invalid_token", "Token expired or revoked")
            self.grants.revoke(grant)
            return _reply(200, {})
        if method != "GET":
            return None
        if path == "/oauth2/v2/userinfo":
            grant, refused = self.bearer(headers)
            if refused:
                return refused
            u = self.user("id", grant["user"]) or {}
            return _reply(200, {"id": u.get("id", ""), "email": u.get("email", ""), "verified_email": True})
        if path == "/youtube/v3/subscriptions":
            grant, refused = self.bearer(headers)
            if refused:
                return refused
            over = self.quota()
            if over:
                return over
            subs = (self.user("id", grant["user"]) or {}).get("subscriptions", [])
            return _reply(200, {"kind": "youtube#subscriptionListResponse", "items": [
                {"kind": "youtube#subscription", "snippet": {"title": s["title"], "resourceId": {
                    "kind": "youtube#channel", "channelId": s["channelId"]}}} for s in subs]})
        if path == "/youtube/v3/playlistItems":
            if query.get("key", [""])[0] != c.get("api_key"):
                return self.api_error(400, "badRequest", "API key not valid. Please pass a valid API key.")
            over = self.quota()
            if over:
                return over
            playlist = query.get("playlistId", [""])[0]
            if playlist not in c.get("playlists", {}):
                return self.api_error(404, "playlistNotFound", "The playlist identified with the request's "
                                      "<code>playlistId</code> parameter cannot be found.", "youtube.playlistItem")
            videos = c["playlists"][playlist]
            first = min(max(_int_param(query, "maxResults", 5), 0), 50)
            page = _page(videos, first, c.get("page_size", 50), query.get("pageToken", [""])[0])
            if page is None:
                return self.api_error(400, "invalidPageToken", "The request specifies an invalid page token.")
            body = {"kind": "youtube#playlistItemListResponse", "items": [
                {"kind": "youtube#playlistItem", "snippet": {
                    "publishedAt": v["publishedAt"], "title": v["title"], "playlistId": playlist,
                    "thumbnails": {"medium": {"url": "https://i.ytimg.com/vi/%s/mqdefault.jpg" % v["videoId"]}},
                    "resourceId": {"kind": "youtube#video", "videoId": v["videoId"]}}} for v in page[0]],
                "pageInfo": {"totalResults": len(videos), "resultsPerPage": first}}
            if page[1]:
                body["nextPageToken"] = page[1]
            return _reply(200, body)
        return None


class Providers:
    def __init__(self):
        self.twitch = Twitch()
        self.google = Google()

    def load(self, scenario):
        keep = bool(scenario.get("keep_grants"))
        expire = bool(scenario.get("expire_access"))
        self.twitch.load(scenario.get("twitch"), keep, expire)
        self.google.load(scenario.get("google"), keep, expire)

    def handle(self, method, path, query, headers, form):
        """(status, body) of the first provider that answers, or None."""
        for provider in (self.twitch, self.google):
            answer = provider.handle(method, path, query, headers, form)
            if answer is not None:
                return answer
        return None
