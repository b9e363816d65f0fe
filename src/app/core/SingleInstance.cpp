#include "app/core/SingleInstance.hpp"

#include <QByteArray>
#include <QLocalSocket>

#include <system_error>

#include "crypto/Sha.hpp"
#include "platform/Files.hpp"

namespace vellacort::app {
namespace {

// A live app answers its socket at once; one that does not in a second is
// not going to.
constexpr int kConnectMillis = 1000;
// The request is one short line; anything longer is not one.
constexpr qint64 kMaxRequest = 16;

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

QString SingleInstance::socketPathFor(const std::filesystem::path& home,
                                      const platform::UserDirs::Environment& environment) {
  std::filesystem::path folder = platform::UserDirs::runtime(environment);
  std::error_code missing;
  if (!std::filesystem::is_directory(folder, missing)) {
    folder = platform::UserDirs::config(environment) / "Vellacort";
  }
  // One guard per home: a test's app on a home of its own never meets the
  // person's app.
  const std::string name = home.lexically_normal().string();
  // 16 hex digits keep the path well inside a socket address's 108 bytes.
  const std::string tag =
      crypto::Sha256::hex({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}).substr(0, 16);
  return QString::fromStdString((folder / ("vellacort-app-" + tag + ".sock")).string());
}

SingleInstance::Outcome SingleInstance::take() {
  if (askOther()) {
    return Outcome::another;
  }
  try {
    platform::UserDirs::ensurePrivate(std::filesystem::path(path_.toStdString()).parent_path());
  } catch (const platform::FileError&) {
    return Outcome::unguarded;
  }
  // Nobody answered: a socket file there is one a crashed app left.
  QLocalServer::removeServer(path_);
  if (server_.listen(path_)) {
    return Outcome::first;
  }
  // Another launch may have taken it between the two steps.
  return askOther() ? Outcome::another : Outcome::unguarded;
}

bool SingleInstance::askOther() {
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(kConnectMillis)) {
    return false;
  }
  socket.write(kShow);
  const bool sent = socket.waitForBytesWritten(kConnectMillis) || socket.bytesToWrite() == 0;
  socket.disconnectFromServer();
  return sent;
}

void SingleInstance::answer() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine() && socket->bytesAvailable() < kMaxRequest) {
        return;
      }
      const QByteArray request = socket->read(kMaxRequest);
      socket->disconnectFromServer();
      if (request == kShow) {
        emit showRequested();
      }
    });
  }
}

}  // namespace vellacort::app
