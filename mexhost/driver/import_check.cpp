/*
 * Reads an ELF file into memory, collects the names its dynamic symbol tables import and export,
 * and sorts the mx and mex imports by whether a module may use them. read_dynamic_symbols fills a
 * DynamicSymbols, which check_host_imports then measures against two fixed name lists and the
 * caller's required names. File contents are treated as possibly damaged: offsets, sizes and links
 * taken from the file are checked against the buffer before they are followed, and the first
 * inconsistency ends the read with a reason.
 */
#include "import_check.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace mexhost {

namespace {

// Module files are a few MB; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 30;

// Subtracts instead of adding, so a huge length cannot wrap: with size 100 and offset 90, a length
// of 2^64 - 5 is compared with 10 and refused, whereas the sum would wrap to 85.
bool in_bounds(std::size_t size, uint64_t offset, uint64_t length)
{
    return offset <= size && length <= size - offset;
}

// Structures are copied out, never cast in place: the file buffer carries
// no alignment guarantee.
template <class T>
T read_at(const std::vector<char>& file, uint64_t offset)
{
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

const std::vector<std::string>& plain_64bit_names()
{
    static const std::vector<std::string> names = {
        "mxGetField", "mxGetCell", "mxGetDimensions", "mxGetNumberOfDimensions",
        "mxCreateDoubleMatrix", "mxCreateNumericArray", "mxCreateSparse",
        "mxCreateUninitNumericArray", "mxCreateUninitNumericMatrix",
        "mxGetIr", "mxGetJc"};
    return names;
}

bool contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool read_dynamic_symbols(const std::string& path, DynamicSymbols& symbols,
                          std::string& error)
{
    // Cleared first, so a reused object does not mix two modules. A failure further down can leave
    // names already gathered, so the lists count only after true is returned.
    symbols = DynamicSymbols{};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // tellg gives -1 on failure, and the cap keeps a bogus length from becoming a huge allocation.
    if (length < 0 || static_cast<uint64_t>(length) > kMaxFileBytes) {
        error = "unreadable or oversized file";
        return false;
    }
    in.seekg(0, std::ios::beg);
    std::vector<char> file(static_cast<std::size_t>(length));
    if (!in.read(file.data(), length)) {
        error = "short read";
        return false;
    }
    const std::size_t size = file.size();

    if (!in_bounds(size, 0, sizeof(Elf64_Ehdr))) {
        error = "too short for an ELF header";
        return false;
    }
    const auto eh = read_at<Elf64_Ehdr>(file, 0);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                                    ? ELFDATA2LSB : ELFDATA2MSB)) {
        error = "not a 64-bit ELF file of this byte order";
        return false;
    }
    // section() steps by sizeof(Elf64_Shdr), so the file's own entry size must match. e_shnum is
    // 16 bits wide, so the product stays small.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
        !in_bounds(size, eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr))) {
        error = "section header table out of bounds";
        return false;
    }
    auto section = [&](uint64_t index) {
        return read_at<Elf64_Shdr>(file, eh.e_shoff + index * sizeof(Elf64_Shdr));
    };

    bool found = false;
    for (uint64_t s = 0; s < eh.e_shnum; ++s) {
        const Elf64_Shdr dynsym = section(s);
        if (dynsym.sh_type != SHT_DYNSYM) {
            continue;
        }
        found = true;
        // The link is checked here because section() does no bounds check of its own.
        if (dynsym.sh_entsize != sizeof(Elf64_Sym) ||
            !in_bounds(size, dynsym.sh_offset, dynsym.sh_size) ||
            dynsym.sh_link >= eh.e_shnum) {
            error = "dynamic symbol table out of bounds";
            return false;
        }
        const Elf64_Shdr strtab = section(dynsym.sh_link);
        if (strtab.sh_type != SHT_STRTAB ||
            !in_bounds(size, strtab.sh_offset, strtab.sh_size)) {
            error = "dynamic string table out of bounds";
            return false;
        }
        const char* strings = file.data() + strtab.sh_offset;
        // Division drops a partial trailing entry: 100 bytes at 24 each give 4 entries, of which 1
        // to 3 are read.
        const uint64_t count = dynsym.sh_size / sizeof(Elf64_Sym);
        // Entry 0 is the reserved null symbol.
        for (uint64_t k = 1; k < count; ++k) {
            const auto sym =
                read_at<Elf64_Sym>(file, dynsym.sh_offset + k * sizeof(Elf64_Sym));
            if (sym.st_name >= strtab.sh_size) {
                error = "symbol name out of bounds";
                return false;
            }
            const char* name = strings + sym.st_name;
            // st_name is below sh_size, so at least one byte is searched; finding the terminator
            // inside the table lets name be used as a C string.
            const void* end = std::memchr(name, '\0', strtab.sh_size - sym.st_name);
            if (end == nullptr) {
                error = "unterminated symbol name";
                return false;
            }
            if (*name == '\0') {
                continue;
            }
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(sym.st_other);
            // Undefined symbols count as imports whatever their binding; local or hidden
            // definitions land in neither list, since other modules cannot bind to them.
            if (sym.st_shndx == SHN_UNDEF) {
                symbols.imported.emplace_back(name);
            } else if ((bind == STB_GLOBAL || bind == STB_WEAK) &&
                       (visibility == STV_DEFAULT || visibility == STV_PROTECTED)) {
                symbols.exported.emplace_back(name);
            }
        }
    }
    if (!found) {
        error = "no dynamic symbol table";
        return false;
    }
    return true;
}

const std::vector<std::string>& allowed_host_imports()
{
    static const std::vector<std::string> names = {
        "mxGetField_730", "mxGetCell_730", "mxGetDimensions_730", "mxGetNumberOfDimensions_730",
        "mxCreateDoubleMatrix_730", "mxCreateNumericArray_730",
        "mxCreateSparse_730", "mxCreateUninitNumericArray_730",
        "mxCreateUninitNumericMatrix_730", "mxGetIr_730", "mxGetJc_730",
        "mxIsStruct", "mxIsDouble", "mxIsComplex", "mxIsSparse", "mxIsSingle", "mxIsCell",
        "mxGetNumberOfElements", "mxGetM", "mxGetN", "mxGetNumberOfFields",
        "mxGetPr", "mxGetData", "mxGetScalar", "mxMalloc", "mxFree",
        "mexErrMsgTxt", "mexLock"};
    return names;
}

HostImportReport check_host_imports(const DynamicSymbols& symbols,
                                    const std::vector<std::string>& required)
{
    HostImportReport report;
    for (const std::string& name : symbols.imported) {
        if (!starts_with(name, "mx") && !starts_with(name, "mex")) {
            continue;
        }
        report.host_imports.push_back(name);
        // Tested first so that mxGetIr is reported as the plain form of a 64-bit operation; it is
        // also absent from the allowed list and would otherwise be filed under not_allowed.
        // mxGetIr_730 joins host_imports alone.
        if (contains(plain_64bit_names(), name)) {
            report.plain_64bit.push_back(name);
        } else if (!contains(allowed_host_imports(), name)) {
            report.not_allowed.push_back(name);
        }
    }
    // Looked up among all imports, so a required name need not start with mx or mex.
    for (const std::string& name : required) {
        if (!contains(symbols.imported, name)) {
            report.missing.push_back(name);
        }
    }
    report.exports_entry = contains(symbols.exported, "mexFunction");
    return report;
}

}  // namespace mexhost
