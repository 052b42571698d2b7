#include "packages/SourceRepodata.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "catalog/SourceUrl.h"
#include "catalog/tinybind.h"
#include "common/Log.h"
#include "common/StringPool.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/MessageFormat.h"
#include "packages/DependencyFile.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/SourceRepodataStream.h"

namespace {

const char* const PRIMARY = "primary";
const char* const FILELISTS = "filelists";

// Elements of a primary list's packages that the brief read does not use:
// their texts are most of the list.
const char* const UNUSED[] = {"summary", "description", "packager", "url", "rpm:license", "rpm:vendor",
                              "rpm:group", "rpm:buildhost", "rpm:sourcerpm", "rpm:header-range", "file",
                              "rpm:suggests", "rpm:recommends", "rpm:enhances", "rpm:supplements", nullptr};

// The XML layer's errors reach the caller as they are; the log tells in
// which file and where.
void logXmlError(const std::string& path, const std::string& position, const tinybind::err& e)
{
    Log::stream(1, true) << "Error in the repodata list " << path << position << ": " << e.message;
}

bool logsDebug()
{
    return Log::file_level >= 3 || Log::stderr_level >= 3 || Log::summary_level >= 3 ||
           (Log::capture && Log::capture_level >= 3);
}

bool isGzipName(const std::string& path)
{
    return path.find(".gz") != std::string::npos;
}

const char* attr(const TiXmlElement* e, const char* name)
{
    const char* a = e->Attribute(name);
    return a ? a : "";
}

const TiXmlElement* child(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* c = parent->FirstChildElement(name);
    if (!c)
        throw tinybind::notfound(parent->Value(), name);
    return c;
}

// Hex digest of the file by the list's checksum type; empty for a type
// OpenSSL does not know.
std::string fileDigest(const std::string& path, const std::string& type)
{
    const EVP_MD* md = EVP_get_digestbyname(type == "sha" ? "sha1" : type.c_str());
    if (!md)
        return std::string();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!ctx || !in || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw error(4, 1, 1, 2) << messageFormat("err_fileread1") % path;
    std::vector<unsigned char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    if (std::ferror(in.get()))
        throw error(4, 1, 1, 2) << messageFormat("err_fileread1") % path;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The location names the repository's directory, with or without the
// closing "/".
std::string directoryUrl(const std::string& url)
{
    return url.empty() || url[url.size() - 1] == '/' ? url : url + "/";
}

} // namespace

SourceRepodata::SourceRepodata(Repository* repository_, const std::string& url, const std::string& user,
                               const std::string& password, const std::string& targetDir,
                               const Opsys& system_)
    : Source(repository_), fetcher(SourceUrl(directoryUrl(url)), targetDir), system(system_)
{
    Log::stream(1, true) << "Use additional source: " << maskUrlPassword(url);
    Log::stream(3, true) << "DEBUG: new SourceRepodata: " << static_cast<const void*>(this)
                         << ", target_dir=" << targetDir;
    fetcher.user = user;
    fetcher.password = password;

    tinybind::Document index(fetcher.getFile("repodata/repomd.xml", std::string()));
    TiXmlElement* root = index.root("repomd");
    for (tinybind::ChildCursor c = tinybind::childCursor(root, "data"); c.current; c.next()) {
        const TiXmlElement* location = tinybind::getChild(c.current, "location").element;
        std::string type = tinybind::getAttributeOrEmpty(c.current, "type");
        if (type == PRIMARY)
            primaryHref = tinybind::getAttribute(location, "href");
        else if (type == FILELISTS)
            filelistsHref = tinybind::getAttribute(location, "href");
    }
    // The lists are fetched into the target directory under these names.
    checkSourceRelativeName(primaryHref);
    checkSourceRelativeName(filelistsHref);
}

SourceRepodata::~SourceRepodata() {}

bool SourceRepodata::needsDownload() const
{
    return true;
}

std::string SourceRepodata::fetchList(const std::string& href)
{
    return fetcher.getFile(href, std::string());
}

void SourceRepodata::readBrief()
{
    packagesByChecksum.clear();
    checksums.clear();
    std::string path = fetchList(primaryHref);
    try {
        XmlElementStream list(path, isGzipName(path));
        list.readRoot("metadata");
        while (const TiXmlElement* package = list.next(false, UNUSED)) {
            if (std::strcmp(package->Value(), "package") != 0)
                continue;
            try {
                readPrimaryPackage(package, path);
            } catch (tinybind::err& e) {
                logXmlError(path, tinybind::positionText(package), e);
                throw;
            }
        }
    } catch (tinybind::parse_err& e) {
        logXmlError(path, " (line " + std::to_string(e.row) + " column " + std::to_string(e.col) + ")", e);
        throw;
    } catch (DecompressError& e) {
        e.classify(4, 1, 1, 2) << messageFormat("err_ungzip_repodata_primary") % path;
        throw;
    }
}

bool SourceRepodata::keepsZeroEpoch(const std::string& name) const
{
    static const char* const centos3[] = {"samba", "samba-client", "samba-common", "samba-swat", nullptr};
    static const char* const centos4[] = {"firefox", "samba", "samba-client", "samba-common",
                                          "samba-swat", "thunderbird", nullptr};
    static const char* const centos5[] = {
        "samba", "samba-client", "samba-common", "samba-swat", "thunderbird", "tomcat5",
        "tomcat5-admin-webapps", "tomcat5-common-lib", "tomcat5-jasper", "tomcat5-jasper-javadoc",
        "tomcat5-jsp-2.0-api", "tomcat5-jsp-2.0-api-javadoc", "tomcat5-server-lib",
        "tomcat5-servlet-2.4-api", "tomcat5-servlet-2.4-api-javadoc", "tomcat5-webapps", nullptr};
    if (system->vendor != "CentOS" || system->version.empty())
        return false;
    const char* const* names = nullptr;
    switch (system->version[0]) {
    case '3':
        names = centos3;
        break;
    case '4':
        names = centos4;
        break;
    case '5':
        names = centos5;
        break;
    default:
        return false;
    }
    for (; *names; ++names)
        if (name == *names)
            return true;
    return false;
}

std::string SourceRepodata::dependencyText(const TiXmlElement* entry) const
{
    std::string text;
    appendDependencyText(entry, text);
    return text;
}

void SourceRepodata::appendDependencyText(const TiXmlElement* entry, std::string& text) const
{
    const char* name = attr(entry, "name");
    if (!*name)
        throw error(1, 1, 1, 2) << messageFormat("err_repodata_depname") % maskUrlPassword(fetcher.urls.front());
    text += name;
    const char* flags = entry->Attribute("flags");
    if (!flags)
        return;
    const char* relation;
    if (!std::strcmp(flags, "LE"))
        relation = " <= ";
    else if (!std::strcmp(flags, "LT"))
        relation = " < ";
    else if (!std::strcmp(flags, "GE"))
        relation = " >= ";
    else if (!std::strcmp(flags, "GT"))
        relation = " > ";
    else if (!std::strcmp(flags, "EQ"))
        relation = " = ";
    else
        throw error(1, 1, 1, 2) << messageFormat("err_repodata_badcond") % maskUrlPassword(fetcher.urls.front()) %
                                       flags;
    const char* epoch = attr(entry, "epoch");
    const char* ver = attr(entry, "ver");
    const char* rel = attr(entry, "rel");
    // The dependency is parsed back from its text: a blank in a part would
    // make the whole text its name.
    for (const char* part : {epoch, ver, rel})
        if (std::strpbrk(part, " \t\r\n"))
            throw error(1, 1, 1, 2) << messageFormat("err_repodata_badver") %
                                           maskUrlPassword(fetcher.urls.front()) % part % name;
    text += relation;
    if (*epoch) {
        text += epoch;
        text += ':';
    }
    text += ver;
    text += '-';
    text += rel;
}

void SourceRepodata::readPrimaryPackage(const TiXmlElement* element, const std::string& path)
{
    std::string name = tinybind::getText(child(element, "name"));
    const TiXmlElement* version = child(element, "version");
    std::string epoch = attr(version, "epoch");
    if (epoch == "0" && !keepsZeroEpoch(name))
        epoch.clear();
    std::string versionText = epoch.empty() ? std::string() : epoch + ":";
    versionText += attr(version, "ver");
    versionText += '-';
    versionText += attr(version, "rel");
    std::string arch = tinybind::getText(child(element, "arch"), true);
    const TiXmlElement* checksumElement = child(element, "checksum");
    std::string checksum = tinybind::getText(checksumElement);
    const TiXmlElement* size = child(element, "size");
    const TiXmlElement* time = child(element, "time");
    std::string href = tinybind::getAttribute(child(element, "location"), "href");
    const TiXmlElement* format = child(element, "format");
    checkSourceRelativeName(href);

    std::unique_ptr<RPMPackage> package(new RPMPackage(name, versionText));
    package->setType(Package::OFFERED);
    package->setArch(arch);
    const TiXmlElement* numbered = size;
    try {
        package->setSizeText(attr(size, "package"));
        numbered = time;
        package->setBuildTimeText(attr(time, "build"));
        package->installTime = parseNumber(attr(time, "file"));
    } catch (error& e) {
        e.classify(1, 1, 1, 2) << messageFormat("err_repodata_badnumber") % path %
                                      tinybind::positionText(numbered);
        throw;
    }
    package->setFileName(href);

    static const struct {
        const char* tag;
        void (Package::*add)(const std::string&);
    } sections[] = {{"rpm:provides", &Package::addProvide},
                    {"rpm:conflicts", &Package::addConflict},
                    {"rpm:obsoletes", &Package::addObsolete},
                    {"rpm:requires", &Package::addRequire}};
    for (const auto& s : sections) {
        const TiXmlElement* list = format->FirstChildElement(s.tag);
        if (!list)
            continue;
        for (const TiXmlElement* e = list->FirstChildElement("rpm:entry"); e;
             e = e->NextSiblingElement("rpm:entry")) {
            dependency.clear();
            appendDependencyText(e, dependency);
            ((*package).*(s.add))(dependency);
        }
    }

    Package* added = package.release();
    repository->addPackage(added, this);
    if (logsDebug())
        Log::stream(3, true) << "DEBUG: SourceRepodata (" << static_cast<const void*>(this) << "): add "
                             << *added;
    auto slot = packagesByChecksum.insert(std::make_pair(checksum, added));
    if (!slot.second)
        slot.first->second = added;
    checksums[added] = Checksum{&slot.first->first, lower(attr(checksumElement, "type"))};
}

void SourceRepodata::readFull()
{
    std::string path = fetchList(filelistsHref);
    try {
        XmlElementStream list(path, isGzipName(path));
        list.readRoot("filelists");
        // File names are kept as they stand: condensing would change paths.
        while (const TiXmlElement* package = list.next(true)) {
            if (std::strcmp(package->Value(), "package") != 0)
                continue;
            try {
                readFilelistPackage(package);
            } catch (tinybind::err& e) {
                logXmlError(path, tinybind::positionText(package), e);
                throw;
            }
        }
    } catch (tinybind::parse_err& e) {
        logXmlError(path, " (line " + std::to_string(e.row) + " column " + std::to_string(e.col) + ")", e);
        throw;
    } catch (DecompressError& e) {
        e.classify(1, 1, 1, 2) << messageFormat("err_ungzip_repodata_filelist") % path;
        throw;
    }
}

void SourceRepodata::readFilelistPackage(const TiXmlElement* element)
{
    std::string pkgid = attr(element, "pkgid");
    const char* name = attr(element, "name");
    auto found = packagesByChecksum.find(pkgid);
    if (found == packagesByChecksum.end())
        throw error(1, 1, 1, 2) << messageFormat("err_repodata_sync") % primaryHref % filelistsHref;
    Package* package = found->second;
    if (package->getSource() != this)
        throw error(3, 1, 1, 2) << "pkgid " << pkgid << " comes not from this source!"
                                << " (this " << static_cast<const void*>(this) << " pkgfromsource "
                                << static_cast<const void*>(package->getSource());
    if (StringPool::intern(name) != package->getName())
        throw error(1, 1, 1, 2) << messageFormat("err_repodata_sync2") % primaryHref % filelistsHref;
    for (const TiXmlElement* file = element->FirstChildElement("file"); file;
         file = file->NextSiblingElement("file")) {
        const char* type = attr(file, "type");
        int32_t mode = !std::strcmp(type, "dir") ? 16384 : !std::strcmp(type, "ghost") ? 40960 : 0;
        package->addProvide(dependency_ptr(new DependencyFile(tinybind::getText(file), mode, std::string(), package)));
    }
}

void SourceRepodata::verify(const Package* package, const std::string& path) const
{
    auto it = checksums.find(package);
    if (it == checksums.end())
        return;
    const Checksum& sum = it->second;
    std::string digest = fileDigest(path, sum.type);
    if (digest.empty())
        throw error(1, 1, 1, 2) << messageFormat("err_repodata_checksum_type") %
                                       maskUrlPassword(fetcher.urls.front()) % package->getFileName() %
                                       sum.type;
    if (digest == lower(*sum.hex))
        return;
    Log::stream(2, true) << "Checksum mismatch of " << path << ": " << sum.type << " " << digest
                         << ", expected " << *sum.hex;
    // A copy in the target directory is ours to remove; a file of a local
    // repository is left where it lies.
    if (path.compare(0, fetcher.target_dir.size(), fetcher.target_dir) == 0)
        fileops::remove(path);
    throw error(1, 1, 1, 2) << messageFormat("err_repodata_checksum") % package->getFileName() %
                                   maskUrlPassword(fetcher.urls.front());
}

void SourceRepodata::download(const Package* package)
{
    Log::stream(3, true) << "SourceRepodata: download " << package->getFileName();
    std::string local = fetcher.getFile(package->getFileName(), std::string());
    verify(package, local);
    package->fileName = local;
}
