// The desktop app's entry point.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::fputs("vellacort: the desktop app is not built yet; run vellacort-service\n", stderr);
  return 1;
}
