// Which host operations a MEX module binds to, read from the dynamic symbol
// table of the module file. A module must reach the 64-bit operations only
// under their _730 names and no host operation outside the known set.
#pragma once

#include <string>
#include <vector>

namespace mexhost {

struct DynamicSymbols {
    std::vector<std::string> imported;  // undefined: bound by the loader
    std::vector<std::string> exported;  // defined, global or weak, visible
};

// Reads the dynamic symbol table of an ELF file of this machine's class and
// byte order. Returns false with a reason for anything it cannot read,
// truncated or inconsistent files included.
bool read_dynamic_symbols(const std::string& path, DynamicSymbols& symbols,
                          std::string& error);

// The host operations a module may import.
const std::vector<std::string>& allowed_host_imports();

struct HostImportReport {
    std::vector<std::string> host_imports;  // imported mx*/mex* names
    std::vector<std::string> plain_64bit;   // 64-bit operations without _730
    std::vector<std::string> not_allowed;   // other mx*/mex* imports
    std::vector<std::string> missing;       // required names not imported
    bool exports_entry = false;             // mexFunction is exported
    bool clean() const
    {
        return plain_64bit.empty() && not_allowed.empty() && missing.empty() &&
               exports_entry;
    }
};

HostImportReport check_host_imports(const DynamicSymbols& symbols,
                                    const std::vector<std::string>& required);

}  // namespace mexhost
