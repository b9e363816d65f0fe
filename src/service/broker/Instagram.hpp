#pragma once
// Instagram holds the two named operations through which an agent posts to
// the person's Instagram account with the Graph API: "instagram.container"
// stages one image (or a carousel of containers staged before) and
// "instagram.publish" publishes a staged container, the one step that makes
// a post public. Each has its own presenter, so the phone says plainly
// which image, which caption, and whether this step makes anything public.
//
// Each operation is the call wherever the API takes it: any API version or
// none, "me" or the user's numeric id, on either host that serves it (its
// `where`); its pins name the usual address.
//
// The agent passes the Graph API's parameters as it would to the API, in
// the URL's query or a body sent as a form (application/x-www-form-urlencoded)
// or as a JSON object (application/json), or both; a body the API would
// read another way is refused, since the phone would show parameters the
// API never reads. An image's host is shown in its ASCII form. Two things are refused
// because the approval would then mean something other than what the
// person sees: a parameter given twice (two spellings of one parameter are
// two different posts) and an access token in the request (the API would
// take it over the credential the broker attaches). `form` checks both when
// the request is raised and again, as each operation's second check, just
// before the call is made.
//
// The catalogue (Ops) holds `container` and `publish`. Pure; callable from
// any thread.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "service/broker/Ops.hpp"
#include "service/broker/Wire.hpp"

namespace vellacort::service::Instagram {

constexpr std::string_view version = "v23.0";  // the Graph API version, the first segment of both paths
constexpr std::string_view host = "graph.instagram.com";
// hosts serve the API's Instagram users: the Instagram Graph API's own,
// and Facebook's Graph API, which takes the same calls for an Instagram
// user's numeric id.
constexpr std::string_view hosts[] = {host, "graph.facebook.com"};
constexpr std::string_view tokenParameter = "access_token";  // where the API would take a token from the request

// containerPath is where containers are staged: "/" version "/me/media".
std::string containerPath();
// publishPath is where a container is published: "/" version "/me/media_publish".
std::string publishPath();

// container stages: "instagram.container", POST to containerPath (and the
// paths below it) or any spelling of it the API takes, presented by
// `render`.
const NamedOp& container();
// publish makes a staged container public: "instagram.publish", POST to
// publishPath or any spelling of it the API takes, presented by
// `renderPublish`.
const NamedOp& publish();

// form is the request's parameters, the query's and then the body's,
// decoded: a JSON body's members as their text (a list's items joined by
// ","). Throws ServiceError::refused when a body does not go out as
// application/x-www-form-urlencoded or application/json (another type, a
// type given twice, a charset other than UTF-8, or none at all), when a
// JSON body is not one object of texts, numbers, flags and lists of
// those, when a name comes twice (in the query, the body, or once in
// each) or the access token's name is there.
std::map<std::string, std::string> form(const Wire& wire);

// render presents a container: "platform", "note", "media" (an image, its
// host in ASCII) or "slides" (a carousel), and "text" and "alt_text" when
// given. Throws
// ServiceError::refused with form's sentences, for a carousel that names
// no children, and for an image without an image_url.
nlohmann::json render(const Wire& wire);

// renderPublish presents a publish: "platform", "note" and "container".
// Throws ServiceError::refused with form's sentences and for a publish
// that names no container.
nlohmann::json renderPublish(const Wire& wire);

}  // namespace vellacort::service::Instagram
