#!/usr/bin/env python3
"""Runs scripts/run in a scratch copy of the checkout whose setup does
nothing and whose cmake only writes down what it was asked, and checks that
a first run builds the programs it runs and nothing else: the service
without a display, the service and the app with one."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# cmake writes its arguments down, one call a line; a build makes the
# programs scripts/run then starts, each saying its name and what it was
# told.
FAKE_CMAKE = """#!/usr/bin/env bash
echo "$*" >> "$CALLS"
if [ "$1" = --build ]; then
  mkdir -p build/src
  for program in vellacort-service vellacort; do
    printf '#!/bin/sh\\necho "%s $*" >> "$CALLS"\\n' "$program" > "build/src/$program"
    chmod +x "build/src/$program"
  done
fi
"""


def executable(path, text):
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def run(display):
    with tempfile.TemporaryDirectory() as root:
        checkout = os.path.join(root, "checkout")
        os.makedirs(os.path.join(checkout, "scripts"))
        for script in ("run", "build"):
            shutil.copy(os.path.join(SCRIPTS, script), os.path.join(checkout, "scripts", script))
        executable(os.path.join(checkout, "scripts", "setup"), "#!/bin/sh\nexit 0\n")
        tools = os.path.join(root, "tools")
        os.makedirs(tools)
        executable(os.path.join(tools, "cmake"), FAKE_CMAKE)
        calls = os.path.join(root, "calls")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "VELLACORT_JOBS")}
        env.update({"PATH": tools + os.pathsep + env.get("PATH", ""), "CALLS": calls, "TMPDIR": root,
                    "CCACHE_DISABLE": "1"})
        if display:
            env["DISPLAY"] = ":97"
        done = subprocess.run([os.path.join(checkout, "scripts", "run")], env=env, capture_output=True, text=True,
                              timeout=60)
        with open(calls) as f:
            lines = f.read().splitlines()
        return done, lines


def built(lines):
    return [line for line in lines if line.startswith("--build")]


class RunTest(unittest.TestCase):
    def test_builds_only_what_it_runs(self):
        cases = [
            ("no display: the service", False, "--build build -j", ["--target vellacort-service"],
             ["vellacort-service init", "vellacort-service serve"]),
            ("a display: the service and the app", True, "--build build -j", ["--target vellacort-service",
                                                                               "--target vellacort"], ["vellacort "]),
        ]
        for name, display, start, targets, started in cases:
            with self.subTest(name):
                done, lines = run(display)
                self.assertEqual(0, done.returncode, done.stderr)
                builds = built(lines)
                self.assertEqual(1, len(builds), lines)
                self.assertTrue(builds[0].startswith(start), builds[0])
                for target in targets:
                    self.assertIn(target, builds[0])
                self.assertEqual(len(targets), builds[0].count("--target"), builds[0])
                for program in started:
                    self.assertTrue(any(line.startswith(program) for line in lines), lines)
                self.assertIn("run: home is ", done.stdout)


if __name__ == "__main__":
    unittest.main()
