// The model's side of the agents' wiring: the states read from the agents'
// files, one edit per agent at a time on a background thread (an agent's
// tool may take its time), the sentence each edit leaves, and the lists and
// command lines the MCP settings show. Every field changes on the main
// thread only, before an edit's thread starts and after it has ended.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <thread>

#include "app/core/AppModel.hpp"
#include "app/core/WiringError.hpp"

namespace vellacort::app {

namespace {

QString idOf(Agent agent) { return QString::fromStdString(Agents::id(agent)); }

// shellWord is `text` as one word a POSIX shell reads back unchanged: as
// it stands when it holds only characters no shell treats specially, else
// in single quotes, each quote inside written as '\''.
QString shellWord(const QString& text) {
  static const QString plain =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-");
  const bool bare = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return plain.contains(c); });
  if (bare) {
    return text;
  }
  QString quoted = text;
  quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
  return QStringLiteral("'") + quoted + QStringLiteral("'");
}

QString stateWord(Wired::State state) {
  switch (state) {
    case Wired::State::configured:
      return QStringLiteral("configured");
    case Wired::State::unreadable:
      return QStringLiteral("unreadable");
    case Wired::State::absent:
      break;
  }
  return QStringLiteral("absent");
}

}  // namespace

Wiring AppModel::makeWiring() const {
  const std::string cli = outside_.supervisor->program();
  return outside_.wiring ? outside_.wiring(cli) : Wiring(Homes::current(Homes::environment()), cli);
}

void AppModel::readWiring() {
  if (wiringShown_) {
    return;
  }
  const Wiring wiring = makeWiring();
  QMap<QString, Wired> states;
  for (const Agent agent : wiring.present()) {
    states.insert(idOf(agent), wiring.state(agent));
  }
  if (states != wired_) {
    wired_ = std::move(states);
    emit wiredChanged();
  }
}

void AppModel::setWiringShown(std::optional<std::vector<Agent>> shown) {
  wiringShown_ = std::move(shown);
  // The agents missing follow the list shown.
  emit wiredChanged();
}

void AppModel::setWired(QMap<QString, Wired> wired) {
  wired_ = std::move(wired);
  emit wiredChanged();
}

void AppModel::setWiringSaid(QMap<QString, QString> said) {
  wiringSaid_ = std::move(said);
  emit wiringSaidChanged();
}

std::vector<Agent> AppModel::wiringMissingAgents() const {
  const std::vector<Agent> present = wiringShown_ ? *wiringShown_ : makeWiring().present();
  std::vector<Agent> missing;
  for (const Agent agent : Agents::all) {
    if (std::find(present.begin(), present.end(), agent) == present.end()) {
      missing.push_back(agent);
    }
  }
  return missing;
}

QStringList AppModel::wiringMissingIds() const {
  QStringList ids;
  for (const Agent agent : wiringMissingAgents()) {
    ids.append(idOf(agent));
  }
  return ids;
}

void AppModel::wire(const QString& agentId, bool on) {
  if (const auto agent = Agents::fromId(agentId.toStdString())) {
    wire(*agent, on);
  }
}

QString AppModel::wiringWhere(const QString& agentId) const {
  const auto agent = Agents::fromId(agentId.toStdString());
  return agent ? QString::fromStdString(makeWiring().where(*agent)) : QString();
}

void AppModel::wire(Agent agent, bool on) {
  const QString id = idOf(agent);
  if (wiringBusy_.contains(id)) {
    return;
  }
  wiringBusy_.append(id);
  emit wiringBusyChanged();
  if (wiringSaid_.remove(id) > 0) {
    emit wiringSaidChanged();
  }
  // The edit's thread holds its own Wiring and a guarded pointer it only
  // hands back to the main thread, where the model may be gone by then.
  std::thread([wiring = makeWiring(), agent, on, model = QPointer<AppModel>(this)] {
    std::optional<std::string> failure;
    try {
      on ? wiring.configure(agent) : wiring.unconfigure(agent);
    } catch (const WiringError& e) {
      failure = e.said();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "the change could not be made";
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app,
          [model, agent, on, failure] {
            if (model) {
              model->finishWire(agent, on, failure);
            }
          },
          Qt::QueuedConnection);
    }
  }).detach();
}

void AppModel::finishWire(Agent agent, bool on, const std::optional<std::string>& failure) {
  const QString id = idOf(agent);
  wiringBusy_.removeAll(id);
  emit wiringBusyChanged();
  if (failure) {
    wiringSaid_.insert(id, QString::fromStdString(*failure));
    emit wiringSaidChanged();
  } else if (on) {
    wiringSaid_.insert(
        id, QStringLiteral("A new %1 session picks it up.").arg(QString::fromStdString(Agents::tool(agent))));
    emit wiringSaidChanged();
  }
  readWiring();
}

QList<Client> AppModel::mcpClients() const {
  QList<Client> agents;
  for (const Client& client : clients_) {
    if (client.scope == QStringLiteral("agent")) {
      agents.append(client);
    }
  }
  return agents;
}

bool AppModel::mcpConnected() const {
  const QList<Client> agents = mcpClients();
  return std::any_of(agents.begin(), agents.end(), [](const Client& client) { return client.live; });
}

QString AppModel::clientId(const Client& client) { return client.client + QStringLiteral("/") + client.agent; }

QString AppModel::mcpCommand(Agent agent) const {
  const QString tool = QString::fromStdString(Agents::tool(agent));
  const QString scope = agent == Agent::claudeCode ? QStringLiteral(" --scope user") : QString();
  QString bridge = shellWord(serviceCommand());
  if (ownServiceHome()) {
    bridge =
        QStringLiteral("env ") +
        shellWord(QStringLiteral("VELLACORT_HOME=") + QString::fromStdString(outside_.supervisor->home().string())) +
        QStringLiteral(" ") + bridge;
  }
  return tool + QStringLiteral(" mcp add") + scope + QStringLiteral(" vellacort -- ") + bridge +
         QStringLiteral(" mcp --client ") + tool;
}

QString AppModel::mcpCommand(const QString& agentId) const {
  const auto agent = Agents::fromId(agentId.toStdString());
  return agent ? mcpCommand(*agent) : QString();
}

QVariantMap AppModel::wiredValue() const {
  QVariantMap map;
  for (auto it = wired_.begin(); it != wired_.end(); ++it) {
    map.insert(it.key(), QVariantMap{{QStringLiteral("state"), stateWord(it.value().state)},
                                     {QStringLiteral("said"), QString::fromStdString(it.value().said)}});
  }
  return map;
}

QVariantMap AppModel::wiringSaidValue() const {
  QVariantMap map;
  for (auto it = wiringSaid_.begin(); it != wiringSaid_.end(); ++it) {
    map.insert(it.key(), it.value());
  }
  return map;
}

}  // namespace vellacort::app
