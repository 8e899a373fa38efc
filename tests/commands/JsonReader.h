// Reads JSON with a parser that is not ours: Python's json module, which rejects what the JSON grammar
// does not allow (raw control characters, bad escapes) and gives every string back as its characters.
#pragma once

#include "tests/support/NetNamespace.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tarvimo::testing {

// Parses every line of `documents` as one JSON document and prints, for each, what the Python
// expression `expression` makes of it (bound to `d`), as ASCII-only JSON on one line. Status non-zero
// when a line does not parse.
inline CommandResult ReadJsonLines(const std::string& documents, const std::string& expression) {
    char path[] = "/tmp/tarvimo-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    UniqueFd owned(fd);
    {
        std::ofstream file(path, std::ios::binary);
        file << documents;
    }
    const std::string script =
        "import json, sys\n"
        "for line in open(sys.argv[1], 'rb').read().decode('utf-8').splitlines():\n"
        "    d = json.loads(line, parse_constant=lambda c: sys.exit('constant ' + c))\n"
        "    print(json.dumps(" +
        expression + ", ensure_ascii=True))\n";
    std::ofstream(std::string(path) + ".py") << script;
    // Debian's own interpreter first: a per-user shim in front of it can take seconds to start.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    CommandResult result = Shell(python + " " + path + ".py " + path);
    std::remove(path);
    std::remove((std::string(path) + ".py").c_str());
    return result;
}

} // namespace tarvimo::testing
