/*
 * Decodes service replies into the value types the views read. The pending and client readers
 * share one template that walks a list of objects and hands each entry to a small decoder.
 * Sessions are read by a loop of their own, because they are keyed by name and an incomplete entry
 * is dropped, whereas the other two fill its gaps with defaults.
 */
#include "app/core/Listings.hpp"

#include "app/core/JsonQt.hpp"
#include "kit/JsonValues.hpp"

namespace vellacort::app::Listings {

namespace JsonValues = kit::JsonValues;

namespace {

// each decodes every entry of the list of objects under `key`, or none.
template <typename T, typename Decode>
QList<T> each(const nlohmann::json& reply, std::string_view key, Decode decode) {
  // A null list leaves `out` empty, so a reply of the wrong shape reads the same as one with no
  // entries.
  QList<T> out;
  if (const auto* list = JsonValues::objects(reply, key)) {
    for (const auto& entry : *list) {
      out.push_back(decode(entry));
    }
  }
  return out;
}

}  // namespace

QStringList journal(const nlohmann::json& reply) { return JsonQt::texts(reply, "lines"); }

QList<Pending> pending(const nlohmann::json& reply) {
  return each<Pending>(reply, "requests", [](const nlohmann::json& entry) {
    Pending pending;
    // Passing the field's own value as the fallback keeps the default set in Pending, "?" here, so
    // that default is written in one place.
    pending.id = JsonQt::text(entry, "id", pending.id);
    pending.summary = JsonQt::text(entry, "summary", pending.summary);
    pending.credential = JsonQt::text(entry, "credential", {});
    pending.expiresAt = JsonValues::whole(entry, "expires_at").value_or(0);
    return pending;
  });
}

QList<Client> clients(const nlohmann::json& reply) {
  return each<Client>(reply, "clients", [](const nlohmann::json& entry) {
    Client client;
    client.client = JsonQt::text(entry, "client", {});
    client.agent = JsonQt::text(entry, "agent", {});
    client.scope = JsonQt::text(entry, "scope", {});
    client.at = JsonValues::whole(entry, "at").value_or(0);
    client.live = JsonValues::flag(entry, "live").value_or(false);
    return client;
  });
}

QMap<QString, Session> sessions(const nlohmann::json& reply) {
  QMap<QString, Session> out;
  const auto* list = JsonValues::objects(reply, "secrets");
  if (list == nullptr) {
    return out;
  }
  for (const auto& entry : *list) {
    const std::string* name = JsonValues::text(entry, "name");
    const auto signedInAt = JsonValues::whole(entry, "signed_in_at");
    // signedInAt is tested for presence, not for value, so a time of 0 still makes a session.
    if (name == nullptr || !signedInAt) {
      continue;
    }
    out.insert(QString::fromStdString(*name), Session{*signedInAt, JsonValues::whole(entry, "expires_by")});
  }
  return out;
}

}  // namespace vellacort::app::Listings
