// Implementation details: the host names are the providers' public sign-in,
// token and API hosts for each role; the paths, scopes and texts are the
// catalogue's own. Google's scopes are URLs on its API host.
#include "phone/OAuthProvider.hpp"

#include <algorithm>

#include "kit/Text.hpp"

namespace vellacort::phone {
namespace {

using kit::AccessRule;

// Bare host names, without scheme or path, because Ability::https takes host and path apart and
// Ability::rule takes a list of hosts. One constant can so serve both sign-in addresses and access
// rules, as kGitLab, kDiscord and kDropboxAPI do.
constexpr const char* kGoogleAccounts = "accounts.google.com";
constexpr const char* kGoogleToken = "oauth2.googleapis.com";
constexpr const char* kGmailAPI = "gmail.googleapis.com";
constexpr const char* kGoogleAPI = "www.googleapis.com";
constexpr const char* kSheetsAPI = "sheets.googleapis.com";
constexpr const char* kDocsAPI = "docs.googleapis.com";
// The trailing dot matters: redirectURI puts the first piece of the client id directly behind it.
constexpr const char* kGoogleReversedPrefix = "com.googleusercontent.apps.";
constexpr const char* kGitHubWeb = "github.com";
constexpr const char* kGitHubAPI = "api.github.com";
constexpr const char* kGitHubUpload = "uploads.github.com";
constexpr const char* kMicrosoftIdentity = "login.microsoftonline.com";
constexpr const char* kMicrosoftGraph = "graph.microsoft.com";
constexpr const char* kDropboxWeb = "www.dropbox.com";
constexpr const char* kDropboxAPI = "api.dropboxapi.com";
constexpr const char* kDropboxContent = "content.dropboxapi.com";
constexpr const char* kGitLab = "gitlab.com";
constexpr const char* kRedditWeb = "www.reddit.com";
constexpr const char* kRedditAPI = "oauth.reddit.com";
constexpr const char* kSpotifyAccounts = "accounts.spotify.com";
constexpr const char* kSpotifyAPI = "api.spotify.com";
constexpr const char* kDiscord = "discord.com";
// The custom scheme the phone app registers as its redirect.
constexpr const char* kAppScheme = "vellacort";

// Gives the whole scope string, which is both what is asked for and what ungranted looks for in
// the provider's answer.
std::string googleScope(const char* path) { return Ability::https(kGoogleAPI, path); }

OAuthProvider::Redirect scheme() { return {OAuthProvider::Redirect::Kind::scheme, kAppScheme}; }
// An empty Grant has no device URL, which is how OAuthFlow::deviceCode knows to refuse the
// provider.
OAuthProvider::Grant code() { return {}; }

// moved gives `address` with its scheme and host replaced by `origin`.
std::string moved(const std::string& address, std::string_view origin) {
  // The search for the path starts 3 characters on, past "://", or it would stop at the slashes of
  // the scheme. An address with a host but no path becomes `origin` alone. `origin` should not end
  // in "/", since the kept path brings its own.
  const std::size_t authority = address.find("://");
  const std::size_t path = authority == std::string::npos ? 0 : address.find('/', authority + 3);
  return std::string(origin) + (path == std::string::npos ? "" : address.substr(path));
}

}  // namespace

// The entry is filled by position, and id, name and both addresses are plain strings, so two of
// them swapped would still compile. All three mail abilities ask for the same gmail.modify scope,
// so Google's consent cannot tell them apart; only their rules do, by method and path.
// "access_type" and "prompt" ask Google for a refresh token on each sign-in, without which
// OAuthFlow::refresh can only ask for a reconnect. This is the one provider whose redirect is
// built from the client id.
const OAuthProvider& OAuthProvider::google() {
  static const OAuthProvider provider = {
      "google",
      "Google",
      Ability::https(kGoogleAccounts, "/o/oauth2/v2/auth"),
      Ability::https(kGoogleToken, "/token"),
      {},
      {{"mail.read",
        "Read mail",
        "Search and read your Gmail.",
        {googleScope("/auth/gmail.modify")},
        {Ability::rule({kGmailAPI}, {"GET"}, {"/gmail/"})}},
       {"mail.send",
        "Send mail",
        "Write drafts and send email as you.",
        {googleScope("/auth/gmail.modify")},
        {Ability::rule({kGmailAPI}, {"POST"},
                       {"/gmail/v1/users/me/messages/send", "/upload/gmail/v1/users/me/messages/send",
                        "/gmail/v1/users/me/drafts", "/upload/gmail/v1/users/me/drafts"})}},
       {"mail.organize",
        "Organize mail",
        "Label, archive and trash messages and threads. Nothing is deleted for good.",
        {googleScope("/auth/gmail.modify")},
        {Ability::rule({kGmailAPI}, {"POST"},
                       {"/gmail/v1/users/me/messages/*/modify", "/gmail/v1/users/me/messages/*/trash",
                        "/gmail/v1/users/me/messages/*/untrash", "/gmail/v1/users/me/messages/batchModify",
                        "/gmail/v1/users/me/threads/*/modify", "/gmail/v1/users/me/threads/*/trash",
                        "/gmail/v1/users/me/threads/*/untrash"}),
         Ability::rule({kGmailAPI}, {"POST", "PATCH", "PUT", "DELETE"}, {"/gmail/v1/users/me/labels"})}},
       {"calendar",
        "Calendar",
        "Read and change your calendars and events.",
        {googleScope("/auth/calendar")},
        {Ability::rule({kGoogleAPI}, AccessRule::allMethods(), {"/calendar/"})}},
       {"drive",
        "Drive files",
        "Find, read, create and change files in your Drive, including Sheets and Docs.",
        {googleScope("/auth/drive")},
        {Ability::rule({kGoogleAPI}, AccessRule::allMethods(), {"/drive/", "/upload/drive/"}),
         Ability::rule({kSheetsAPI, kDocsAPI}, AccessRule::allMethods())}}},
      {{"access_type", "offline"}, {"prompt", "consent"}},
      {Redirect::Kind::reversedClientID, kGoogleReversedPrefix},
      ClientAuth::form,
      code(),
      "envelope"};
  return provider;
}

// The one entry with a device URL, so the only provider of the catalogue that
// OAuthFlow::deviceCode accepts. GitHub's "repo" scope covers writing as well as reading, so
// repos.read is held to reading by its rule, which lists GET alone. repos.write leaves DELETE out
// of its methods; that method appears only in repos.delete, under "/repos/" and with a scope of
// its own.
const OAuthProvider& OAuthProvider::github() {
  static const OAuthProvider provider = {
      "github",
      "GitHub",
      Ability::https(kGitHubWeb, "/login/oauth/authorize"),
      Ability::https(kGitHubWeb, "/login/oauth/access_token"),
      {},
      {{"repos.read",
        "Read repositories",
        "Read code, issues and pull requests, private ones too.",
        {"repo", "read:org"},
        {Ability::rule({kGitHubAPI}, {"GET"})}},
       {"repos.write",
        "Write to repositories",
        "Open and change issues and pull requests, comment, push, and upload release files.",
        {"repo", "workflow"},
        {Ability::rule({kGitHubAPI}, {"GET", "POST", "PUT", "PATCH"}), Ability::rule({kGitHubUpload}, {"POST"})}},
       {"repos.delete",
        "Delete repositories",
        "Delete repositories you own. Rarely worth allowing.",
        {"delete_repo"},
        {Ability::rule({kGitHubAPI}, {"DELETE"}, {"/repos/"})}},
       {"profile",
        "Who you are",
        "Your profile and email address.",
        {"read:user", "user:email"},
        {Ability::rule({kGitHubAPI}, {"GET"}, {"/user"})}}},
      {},
      scheme(),
      ClientAuth::form,
      {Ability::https(kGitHubWeb, "/login/device/code")},
      "chevron.left.forwardslash.chevron.right"};
  return provider;
}

// Microsoft hands out a refresh token for the "offline_access" scope, not for an extra parameter,
// so it stands in the base scopes and the extras are empty. "User.Read" is both a base scope and
// the scope of "profile"; scopes() lists it once. Choosing "mail.read" alone therefore asks for
// "offline_access", "User.Read" and "Mail.Read", in that order.
const OAuthProvider& OAuthProvider::microsoft() {
  static const OAuthProvider provider = {
      "microsoft",
      "Microsoft 365",
      Ability::https(kMicrosoftIdentity, "/common/oauth2/v2.0/authorize"),
      Ability::https(kMicrosoftIdentity, "/common/oauth2/v2.0/token"),
      {"offline_access", "User.Read"},
      {{"profile",
        "Who you are",
        "Your name and account.",
        {"User.Read"},
        {Ability::rule({kMicrosoftGraph}, {"GET"}, {"/v1.0/me"})}},
       {"mail.read",
        "Read mail",
        "Search and read your Outlook mail.",
        {"Mail.Read"},
        {Ability::rule({kMicrosoftGraph}, {"GET"}, {"/v1.0/me/messages", "/v1.0/me/mailFolders"})}},
       {"mail.send",
        "Send mail",
        "Send email as you.",
        {"Mail.Send"},
        {Ability::rule({kMicrosoftGraph}, {"POST"}, {"/v1.0/me/sendMail", "/v1.0/me/messages"})}},
       {"calendar",
        "Calendar",
        "Read and change your calendars and events.",
        {"Calendars.ReadWrite"},
        {Ability::rule({kMicrosoftGraph}, AccessRule::allMethods(),
                       {"/v1.0/me/calendar", "/v1.0/me/calendars", "/v1.0/me/events", "/v1.0/me/calendarView"})}},
       {"files",
        "OneDrive files",
        "Read and change files in your OneDrive.",
        {"Files.ReadWrite"},
        {Ability::rule({kMicrosoftGraph}, AccessRule::allMethods(), {"/v1.0/me/drive"})}}},
      {},
      scheme(),
      ClientAuth::form,
      code(),
      "envelope.badge"};
  return provider;
}

// Dropbox takes POST for reading as well as writing, so the method cannot separate the two
// abilities and each rule names its endpoints one by one. An endpoint that is to be used must be
// added to the right list. Each ability has two rules because file contents go through a host of
// their own. "token_access_type" set to "offline" asks for a refresh token.
const OAuthProvider& OAuthProvider::dropbox() {
  static const OAuthProvider provider = {
      "dropbox",
      "Dropbox",
      Ability::https(kDropboxWeb, "/oauth2/authorize"),
      Ability::https(kDropboxAPI, "/oauth2/token"),
      {},
      {{"read",
        "Read files",
        "List, search and download your files.",
        {"files.metadata.read", "files.content.read"},
        {Ability::rule(
             {kDropboxAPI}, {"POST"},
             {"/2/files/list_folder", "/2/files/get_metadata", "/2/files/search_v2", "/2/files/get_temporary_link"}),
         Ability::rule({kDropboxContent}, {"POST"}, {"/2/files/download"})}},
       {"write",
        "Write files",
        "Upload, move, copy and delete files and folders.",
        {"files.content.write"},
        {Ability::rule({kDropboxAPI}, {"POST"},
                       {"/2/files/create_folder_v2", "/2/files/move_v2", "/2/files/copy_v2", "/2/files/delete_v2"}),
         Ability::rule({kDropboxContent}, {"POST"}, {"/2/files/upload", "/2/files/upload_session"})}}},
      {{"token_access_type", "offline"}},
      scheme(),
      ClientAuth::form,
      code(),
      "shippingbox"};
  return provider;
}

// Sign-in and API share one host, so both rules name "/api/", which leaves the "/oauth/" addresses
// out of them. The abilities differ by scope and by method: "read" lists GET, while "write" takes
// every method and so covers the requests of "read" too.
const OAuthProvider& OAuthProvider::gitlab() {
  static const OAuthProvider provider = {"gitlab",
                                         "GitLab",
                                         Ability::https(kGitLab, "/oauth/authorize"),
                                         Ability::https(kGitLab, "/oauth/token"),
                                         {},
                                         {{"read",
                                           "Read projects",
                                           "Read projects, issues, merge requests and code.",
                                           {"read_api", "read_user", "read_repository"},
                                           {Ability::rule({kGitLab}, {"GET"}, {"/api/"})}},
                                          {"write",
                                           "Write to projects",
                                           "Open and change issues and merge requests, and push.",
                                           {"api", "write_repository"},
                                           {Ability::rule({kGitLab}, AccessRule::allMethods(), {"/api/"})}}},
                                         {},
                                         scheme(),
                                         ClientAuth::form,
                                         code(),
                                         "arrow.triangle.branch"};
  return provider;
}

// The one provider with ClientAuth::basic: OAuthFlow::post sends the client id in the
// authorization header with an empty password and leaves it out of the form. Tokens come from the
// web host, while the abilities' rules name only the API host. "duration" set to "permanent" asks
// for a refresh token; Reddit's default is a temporary grant without one.
const OAuthProvider& OAuthProvider::reddit() {
  static const OAuthProvider provider = {
      "reddit",
      "Reddit",
      Ability::https(kRedditWeb, "/api/v1/authorize"),
      Ability::https(kRedditWeb, "/api/v1/access_token"),
      {},
      {{"read",
        "Read",
        "Your identity, your feeds and any public post.",
        {"identity", "read"},
        {Ability::rule({kRedditAPI}, {"GET"})}},
       {"post",
        "Post and comment",
        "Submit posts and comments as you.",
        {"submit"},
        {Ability::rule({kRedditAPI}, {"POST"}, {"/api/submit", "/api/comment"})}},
       {"messages",
        "Private messages",
        "Read and send private messages.",
        {"privatemessages"},
        {Ability::rule({kRedditAPI}, AccessRule::allMethods(), {"/message/", "/api/compose"})}}},
      {{"duration", "permanent"}},
      scheme(),
      ClientAuth::basic,
      code(),
      "text.bubble"};
  return provider;
}

// The rule of "write" takes every method, GET included, but only below three paths, while "read"
// takes GET on all of "/v1/". The scopes stay apart: "write" alone does not ask for the scopes
// that read saved music or private playlists.
const OAuthProvider& OAuthProvider::spotify() {
  static const OAuthProvider provider = {
      "spotify",
      "Spotify",
      Ability::https(kSpotifyAccounts, "/authorize"),
      Ability::https(kSpotifyAccounts, "/api/token"),
      {},
      {{"read",
        "Read your library",
        "Your profile, saved music and private playlists.",
        {"user-read-private", "user-library-read", "playlist-read-private"},
        {Ability::rule({kSpotifyAPI}, {"GET"}, {"/v1/"})}},
       {"write",
        "Change your library",
        "Save and remove music, and edit private playlists.",
        {"user-library-modify", "playlist-modify-private"},
        {Ability::rule({kSpotifyAPI}, AccessRule::allMethods(), {"/v1/me/", "/v1/playlists/", "/v1/users/"})}}},
      {},
      scheme(),
      ClientAuth::form,
      code(),
      "music.note"};
  return provider;
}

// Discord answers the same call with and without a version in its path, so each rule lists both
// forms; another version would need its own entry in all three. The host also serves the sign-in
// pages and the token endpoint, which is why no rule goes without paths. All three abilities only
// read.
const OAuthProvider& OAuthProvider::discord() {
  static const OAuthProvider provider = {
      "discord",
      "Discord",
      Ability::https(kDiscord, "/oauth2/authorize"),
      Ability::https(kDiscord, "/api/oauth2/token"),
      {},
      {{"profile",
        "Who you are",
        "Your username and avatar.",
        {"identify"},
        {Ability::rule({kDiscord}, {"GET"}, {"/api/users/@me", "/api/v10/users/@me"})}},
       {"guilds",
        "Your servers",
        "Which servers you are in.",
        {"guilds"},
        {Ability::rule({kDiscord}, {"GET"}, {"/api/users/@me/guilds", "/api/v10/users/@me/guilds"})}},
       {"connections",
        "Linked accounts",
        "The accounts you have linked to Discord.",
        {"connections"},
        {Ability::rule({kDiscord}, {"GET"}, {"/api/users/@me/connections", "/api/v10/users/@me/connections"})}}},
      {},
      scheme(),
      ClientAuth::form,
      code(),
      "bubble.left.and.bubble.right"};
  return provider;
}

// The vector holds copies of the entries, so a pointer from named() is not the address of google()
// and its like; compare ids, not addresses. A provider added above must be listed here too, or
// named() will not find it. The order here is the order callers see.
const std::vector<OAuthProvider>& OAuthProvider::all() {
  static const std::vector<OAuthProvider> providers = {google(), github(), microsoft(), dropbox(),
                                                       gitlab(), reddit(), spotify(),   discord()};
  return providers;
}

// Matches the id exactly, case included, and gives null for an unknown one. The pointer reaches
// into the static vector of all(), which is never changed, so it stays valid while the program
// runs.
const OAuthProvider* OAuthProvider::named(std::string_view id) {
  for (const auto& provider : all()) {
    if (provider.id == id) {
      return &provider;
    }
  }
  return nullptr;
}

// Moves only the addresses the sign-in itself uses. The abilities' rules, the scopes and the
// redirect stay those of the real provider. With an origin X, GitHub's token address becomes X
// followed by "/login/oauth/access_token".
OAuthProvider OAuthProvider::testingAt(std::string_view origin) const {
  OAuthProvider out = *this;
  out.authorizationURL = moved(authorizationURL, origin);
  out.tokenURL = moved(tokenURL, origin);
  // The test keeps a provider of the code grant without a device URL, so the copy still refuses
  // the device flow.
  if (out.grant.deviceURL) {
    out.grant.deviceURL = moved(*out.grant.deviceURL, origin);
  }
  return out;
}

std::vector<std::string> OAuthProvider::allAbilities() const {
  std::vector<std::string> out;
  for (const auto& ability : abilities) {
    out.push_back(ability.id);
  }
  return out;
}

// Base scopes come first, then those of the chosen abilities, each scope once at its first place.
// Google's "mail.read" and "mail.send" together give a single scope, since both name gmail.modify.
// The order is kept because OAuthFlow joins the list into the "scope" parameter as it stands.
std::vector<std::string> OAuthProvider::scopes(const std::vector<std::string>& ids) const {
  std::vector<std::string> out;
  const auto add = [&](const std::string& scope) {
    if (!kit::Text::contains(out, scope)) {
      out.push_back(scope);
    }
  };
  std::for_each(baseScopes.begin(), baseScopes.end(), add);
  for (const auto* ability : Ability::chosen(abilities, ids)) {
    std::for_each(ability->scopes.begin(), ability->scopes.end(), add);
  }
  return out;
}

std::vector<kit::AccessRule> OAuthProvider::rules(const std::vector<std::string>& ids) const {
  return Ability::rulesOf(Ability::chosen(abilities, ids));
}

// Derived from rules() rather than listed apart, so the hosts cannot drift from what the rules
// name.
std::vector<std::string> OAuthProvider::hosts(const std::vector<std::string>& ids) const {
  return Ability::hostsOf(rules(ids));
}

// Gives the chosen abilities that lack at least one of their scopes in `granted`, the list the
// provider returned. Base scopes are not checked. With "repo,workflow" granted at GitHub,
// "repos.write" is complete, but "repos.read" is returned because "read:org" is absent.
std::vector<Ability> OAuthProvider::ungranted(const std::vector<std::string>& ids, std::string_view granted) const {
  std::vector<std::string> given;
  std::size_t start = 0;
  while (start <= granted.size()) {
    // Splits at spaces, which the OAuth standard uses, and at commas, which GitHub uses. With no
    // separator left, min turns npos into the end of the text; start then becomes size + 1 and the
    // loop ends. In "repo,workflow" the pieces are 0 to 4 and 5 to 13, and start ends at 14.
    // Separators in a row give empty pieces, which are skipped.
    const std::size_t end = std::min(granted.find_first_of(" ,", start), granted.size());
    if (end > start) {
      given.emplace_back(granted.substr(start, end - start));
    }
    start = end + 1;
  }
  std::vector<Ability> out;
  // OAuth lets a provider leave the scope out of its answer when it granted just what was asked,
  // so an empty list counts as nothing missing.
  if (given.empty()) {
    return out;
  }
  for (const auto* ability : Ability::chosen(abilities, ids)) {
    const bool missing = std::any_of(ability->scopes.begin(), ability->scopes.end(),
                                     [&](const std::string& scope) { return !kit::Text::contains(given, scope); });
    if (missing) {
      out.push_back(*ability);
    }
  }
  return out;
}

std::string OAuthProvider::redirectURI(std::string_view clientID) const {
  if (redirect.kind == Redirect::Kind::scheme) {
    return redirect.text + "://oauth/";
  }
  return redirect.text + std::string(kit::Text::firstPiece(clientID, '.')) + ":/oauthredirect";
}

std::string OAuthProvider::callbackScheme(std::string_view clientID) const {
  const std::string address = redirectURI(clientID);
  return address.substr(0, address.find(':'));
}

}  // namespace vellacort::phone
