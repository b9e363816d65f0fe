#!/usr/bin/env python3
"""Plants includes in a scratch tree and checks that check_layers.py finds
exactly the upward ones, with the file, line and both layers named."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for relative, text in files.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class LayersCheckTest(unittest.TestCase):
    def test_refuses_each_upward_include(self):
        cases = [
            ("base reaches the hub", "service/base/Planted.hpp", '#include "service/core/Service.hpp"\n',
             "service/base/Planted.hpp:1: service/base includes service/core/Service.hpp from service/core"),
            ("client reaches the door", "service/client/Planted.cpp", '// x\n#include "service/door/Callers.hpp"\n',
             "service/client/Planted.cpp:2: service/client includes"),
            ("a part reaches a sibling", "service/road/Planted.cpp", '#include "service/broker/Pins.hpp"\n',
             "service/road includes service/broker/Pins.hpp"),
            ("the door reaches the broker", "service/door/Planted.cpp", '#include "service/broker/Credentials.hpp"\n',
             "service/door includes service/broker/Credentials.hpp"),
            ("core reaches a front", "service/core/Planted.cpp", '#include "service/fronts/Routes.hpp"\n',
             "service/core includes service/fronts/Routes.hpp"),
            ("kit reaches the service", "kit/Planted.cpp", '#include "service/base/Home.hpp"\n',
             "kit includes service/base/Home.hpp"),
            ("phone reaches the service", "phone/Planted.cpp", '#  include "service/client/Admin.hpp"\n',
             "phone includes service/client/Admin.hpp"),
            ("crypto reaches the platform", "crypto/Planted.cpp", '#include "platform/Files.hpp"\n',
             "crypto includes platform/Files.hpp"),
            ("app reaches the core", "app/Planted.cpp", '#include "service/core/Service.hpp"\n',
             "app includes service/core/Service.hpp"),
        ]
        for why, path, text, said in cases:
            with self.subTest(why):
                code, out = run({path: text})
                self.assertEqual(1, code, out)
                self.assertIn(said, out)

    def test_accepts_downward_and_own_includes(self):
        code, out = run({
            "service/program/Main.cpp": '#include "service/fronts/Routes.hpp"\n#include "service/client/QR.hpp"\n',
            "service/fronts/Routes.cpp": '#include "service/core/Service.hpp"\n#include "kit/Text.hpp"\n',
            "service/door/Allowances.cpp": '#include "crypto/Held.hpp"\n#include <string>\n',
            "service/base/Home.cpp": '#include "service/base/Home.hpp"\n#include "BuildNumber.hpp"\n',
            "phone/Road.cpp": '#include "kit/Text.hpp"\n#include "crypto/Sha.hpp"\n',
        })
        self.assertEqual(0, code, out)
        self.assertIn("layers: 5 files, no upward include", out)

    def test_names_a_folder_in_no_layer(self):
        code, out = run({"gadgets/Thing.cpp": "int x;\n"})
        self.assertEqual(1, code)
        self.assertIn("gadgets/Thing.cpp: the folder gadgets is in no layer", out)


if __name__ == "__main__":
    unittest.main()
