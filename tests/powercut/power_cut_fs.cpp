// A file system that loses power: a FUSE file system (libfuse 3) that passes everything
// through to a folder of the real file system (the live tree) while it keeps, beside it,
// what the flushes have made durable, and on unmounting "cuts the power": the live tree is
// replaced by the durable state, so that the next mount shows only what was flushed. In
// the manner of LazyFS and CrashMonkey, for the tests that show what a power cut leaves.
//
//   power_cut_fs LIVE MOUNTPOINT [--fail-flush=TEXT] [--power-line=FD]
//
// The live tree's own flushes are never asked for: what it keeps is the model's business.
// Runs in the foreground until the power goes, then rebuilds LIVE from the durable state
// and ends with status 0. The power goes when the kernel ends the volume (MOUNTPOINT
// unmounted wherever it is mounted) or, with --power-line, when a byte comes down the socket
// at descriptor FD or its other end is closed: then what is still asked of the volume is
// never answered.
// The line is what a test that unmounted the volume needs: a mount namespace that another
// process made meanwhile (an unshare, anywhere on the machine) holds a copy of the mount,
// which keeps the kernel's side of the volume alive for as long as that namespace lives.
// Mounted by root, open to every user, with the kernel checking modes
// (default_permissions). --fail-flush makes every fsync and fsyncdir of a path holding
// TEXT fail with EIO and keep nothing.
//
// The model, kept conservative: nothing becomes durable but through a flush.
// - At mount, everything in LIVE is durable.
// - fsync of a file makes its data and its attributes (mode, owner) durable, as they are
//   then; fdatasync its data (and its attributes only when it had none durable yet).
// - fsyncdir of a folder makes its entries durable, each name with the inode it names then,
//   and the folder's attributes. An entry whose inode has never been flushed becomes durable
//   as that inode's creation: an empty file, an empty folder or the link with its target,
//   with the attributes it has then (a file system's journal writes a new inode with its
//   name; its data and entries need flushes of their own).
// - Everything else is lost at the cut: data written and not flushed, names made, removed
//   or renamed in folders not flushed since. A rename changes two folders; each keeps the
//   change only once it is flushed itself. So a rename of which only the destination was
//   flushed leaves the entry under both names: files then share their inode (hard links),
//   and a folder appears under each name as a copy of what was durable in it, a state no
//   journaling file system shows, taken as the most pessimistic reading. A folder that the
//   durable names would put inside itself is left out where it would recur.
// - Times are not kept; special files are not supported.
// Inodes are told apart by the live tree's inode numbers while they live: a number that a
// removal frees is forgotten, so that a new file given the same number is a new inode.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// One inode as the last flush left it.
struct Node {
    enum class Kind { File, Folder, Link } kind = Kind::File;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string bytes;                        // a file's data, a link's target
    std::map<std::string, uint64_t> entries;  // a folder's names and their nodes
};

struct Volume {
    int live = -1;                           // the live tree's root folder
    std::string livePath;
    std::string failFlush;                   // a flush of a path holding this fails; empty: none
    std::map<uint64_t, Node> durable;        // node -> as last flushed
    std::map<ino_t, uint64_t> nodeOfInode;   // live inode -> node
    uint64_t nextNode = 1;
    uint64_t root = 0;
} volume;

/* The path below the live root that a FUSE path names. */
const char* Relative(const char* path) {
    return path[1] == '\0' ? "." : path + 1;
}

/* The node of a live inode, made when it has none. */
uint64_t NodeOf(ino_t inode) {
    const auto [found, made] = volume.nodeOfInode.try_emplace(inode, volume.nextNode);
    if (made) ++volume.nextNode;
    return found->second;
}

/* -errno for a failed call, 0 otherwise. */
int Result(int answer) {
    return answer < 0 ? -errno : 0;
}

/* The whole content of an open file, read through a descriptor of its own. */
std::string Content(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reader = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; reader >= 0 && (n = read(reader, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    if (reader >= 0) close(reader);
    return bytes;
}

void TakeAttributes(Node& node, const struct stat& status) {
    node.mode = status.st_mode & 07777;
    node.owner = status.st_uid;
    node.group = status.st_gid;
}

/* Records the entries of the folder open at folder (status its own) as durable. With
   whole, everything under it too, as it is (the mount's start); otherwise an entry whose
   inode has no durable state yet gets its creation's. */
void RecordFolder(int folder, const struct stat& status, bool whole) {
    Node& node = volume.durable[NodeOf(status.st_ino)];
    node.kind = Node::Kind::Folder;
    TakeAttributes(node, status);
    std::map<std::string, uint64_t> entries;
    // The copy shares the descriptor's position, which a listing may have left at the end.
    DIR* listing = fdopendir(dup(folder));
    if (listing != nullptr) rewinddir(listing);
    while (const dirent* entry = listing == nullptr ? nullptr : readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat child;
        if (fstatat(folder, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(child.st_mode) && !S_ISDIR(child.st_mode) && !S_ISLNK(child.st_mode)) continue;
        const uint64_t id = NodeOf(child.st_ino);
        entries[entry->d_name] = id;
        if (volume.durable.contains(id) && !whole) continue;
        if (S_ISDIR(child.st_mode)) {
            const int inner = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (whole && inner >= 0) {
                RecordFolder(inner, child, true);
            } else {
                Node& born = volume.durable[id];
                born.kind = Node::Kind::Folder;
                TakeAttributes(born, child);
            }
            if (inner >= 0) close(inner);
            continue;
        }
        Node& born = volume.durable[id];
        TakeAttributes(born, child);
        if (S_ISLNK(child.st_mode)) {
            born.kind = Node::Kind::Link;
            char target[4096];
            const ssize_t length = readlinkat(folder, entry->d_name, target, sizeof target);
            born.bytes.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
        } else if (whole) {
            const int file = openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            born.bytes = file >= 0 ? Content(file) : std::string();
            if (file >= 0) close(file);
        }
    }
    if (listing != nullptr) closedir(listing);
    volume.durable[NodeOf(status.st_ino)].entries = std::move(entries);
}

/* Whether a flush of path is to fail. */
bool FlushFails(const char* path) {
    return !volume.failFlush.empty() && path != nullptr && std::strstr(path, volume.failFlush.c_str()) != nullptr;
}

/* The inode at path when removing or replacing it frees it (a folder, or a file's last
   name); 0 otherwise. */
ino_t FreedBy(const char* path) {
    struct stat status;
    if (fstatat(volume.live, Relative(path), &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return S_ISDIR(status.st_mode) || status.st_nlink <= 1 ? status.st_ino : 0;
}

/* Forgets a freed inode's number once the call that frees it has succeeded. */
int Forgetting(ino_t freed, int answer) {
    if (answer == 0 && freed != 0) volume.nodeOfInode.erase(freed);
    return answer;
}

/* Gives what a call made to the user the request came from. */
int OwnedByCaller(const char* path, int answer) {
    if (answer != 0) return answer;
    const fuse_context* context = fuse_get_context();
    return Result(fchownat(volume.live, Relative(path), context->uid, context->gid, AT_SYMLINK_NOFOLLOW));
}

// The operations, passed through to the live tree.

void* Init(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1;
    config->nullpath_ok = 0;  // flushes get their paths, for --fail-flush
    config->hard_remove = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

int GetAttributes(const char* path, struct stat* status, fuse_file_info* file) {
    if (file != nullptr) return Result(fstat(static_cast<int>(file->fh), status));
    return Result(fstatat(volume.live, Relative(path), status, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
    const ssize_t length = readlinkat(volume.live, Relative(path), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

int MakeFolder(const char* path, mode_t mode) {
    return OwnedByCaller(path, Result(mkdirat(volume.live, Relative(path), mode)));
}

int Unlink(const char* path) {
    const ino_t freed = FreedBy(path);
    return Forgetting(freed, Result(unlinkat(volume.live, Relative(path), 0)));
}

int RemoveFolder(const char* path) {
    const ino_t freed = FreedBy(path);
    return Forgetting(freed, Result(unlinkat(volume.live, Relative(path), AT_REMOVEDIR)));
}

int MakeLink(const char* target, const char* path) {
    return OwnedByCaller(path, Result(symlinkat(target, volume.live, Relative(path))));
}

int Rename(const char* from, const char* to, unsigned int flags) {
    const ino_t freed = (flags & RENAME_EXCHANGE) != 0 ? 0 : FreedBy(to);
    const long answer = syscall(SYS_renameat2, volume.live, Relative(from), volume.live, Relative(to), flags);
    return Forgetting(freed, answer < 0 ? -errno : 0);
}

int HardLink(const char* from, const char* to) {
    return Result(linkat(volume.live, Relative(from), volume.live, Relative(to), 0));
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* file) {
    if (file != nullptr) return Result(fchmod(static_cast<int>(file->fh), mode));
    return Result(fchmodat(volume.live, Relative(path), mode, 0));
}

int ChangeOwner(const char* path, uid_t owner, gid_t group, fuse_file_info* file) {
    if (file != nullptr) return Result(fchown(static_cast<int>(file->fh), owner, group));
    return Result(fchownat(volume.live, Relative(path), owner, group, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* file) {
    if (file != nullptr) return Result(ftruncate(static_cast<int>(file->fh), size));
    const int fd = openat(volume.live, Relative(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int answer = Result(ftruncate(fd, size));
    close(fd);
    return answer;
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* file) {
    if (file != nullptr) return Result(futimens(static_cast<int>(file->fh), times));
    return Result(utimensat(volume.live, Relative(path), times, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, fuse_file_info* file) {
    const int fd = openat(volume.live, Relative(path), (file->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
    const int fd = openat(volume.live, Relative(path), file->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return OwnedByCaller(path, 0);
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t n = pread(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t n = pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int VolumeStatus(const char*, struct statvfs* status) {
    return Result(fstatvfs(volume.live, status));
}

int Release(const char*, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int Fsync(const char* path, int dataOnly, fuse_file_info* file) {
    if (FlushFails(path)) return -EIO;
    const int fd = static_cast<int>(file->fh);
    struct stat status;
    if (fstat(fd, &status) != 0) return -errno;
    const uint64_t id = NodeOf(status.st_ino);
    const bool known = volume.durable.contains(id);
    Node& node = volume.durable[id];
    node.kind = Node::Kind::File;
    node.bytes = Content(fd);
    if (!dataOnly || !known) TakeAttributes(node, status);
    return 0;
}

int OpenFolder(const char* path, fuse_file_info* file) {
    const int fd = openat(volume.live, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int ReadFolder(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file, fuse_readdir_flags) {
    const int folder = static_cast<int>(file->fh);
    DIR* listing = fdopendir(dup(folder));
    if (listing == nullptr) return -errno;
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
        struct stat status = {};
        status.st_ino = entry->d_ino;
        status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    closedir(listing);
    return 0;
}

int ReleaseFolder(const char*, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int FsyncFolder(const char* path, int, fuse_file_info* file) {
    if (FlushFails(path)) return -EIO;
    const int folder = static_cast<int>(file->fh);
    struct stat status;
    if (fstat(folder, &status) != 0) return -errno;
    RecordFolder(folder, status, false);
    return 0;
}

/* Lays out the durable folder's entries in the folder at path, as a fresh mount finds
   them. Files made once are linked where their inode has another name. */
void LayOut(const std::string& path, const Node& folder, std::set<uint64_t>* ancestors,
            std::map<uint64_t, std::string>* filesMade) {
    for (const auto& [name, id] : folder.entries) {
        const auto found = volume.durable.find(id);
        if (found == volume.durable.end()) continue;
        const Node& node = found->second;
        const std::string at = path + "/" + name;
        if (node.kind == Node::Kind::Link) {
            if (symlink(node.bytes.c_str(), at.c_str()) == 0) lchown(at.c_str(), node.owner, node.group);
            continue;
        }
        if (node.kind == Node::Kind::File) {
            if (const auto made = filesMade->find(id); made != filesMade->end()) {
                link(made->second.c_str(), at.c_str());
                continue;
            }
            const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            if (write(fd, node.bytes.data(), node.bytes.size()) != static_cast<ssize_t>(node.bytes.size())) {
                std::fprintf(stderr, "power_cut_fs: %s not written whole\n", at.c_str());
            }
            close(fd);
            (*filesMade)[id] = at;
        } else {
            if (ancestors->contains(id) || mkdir(at.c_str(), 0700) != 0) continue;
            ancestors->insert(id);
            LayOut(at, node, ancestors, filesMade);
            ancestors->erase(id);
        }
        lchown(at.c_str(), node.owner, node.group);
        chmod(at.c_str(), node.mode);
    }
}

/* The power cut: the live tree becomes what was durable. */
void CutThePower() {
    for (const auto& entry : std::filesystem::directory_iterator(volume.livePath)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
    const Node& root = volume.durable[volume.root];
    std::set<uint64_t> ancestors = {volume.root};
    std::map<uint64_t, std::string> filesMade;
    LayOut(volume.livePath, root, &ancestors, &filesMade);
    lchown(volume.livePath.c_str(), root.owner, root.group);
    chmod(volume.livePath.c_str(), root.mode);
}

// How the power went.
enum class PowerWent { Unmounted, OnTheLine, WithAFailure };

/* Answers what is asked of the volume until the power goes: the kernel ends the volume
   (or a signal the session), or a byte or the end comes down powerLine (when not -1). */
PowerWent Serve(fuse_session* session, int powerLine) {
    pollfd watched[2] = {{fuse_session_fd(session), POLLIN, 0}, {powerLine, POLLIN, 0}};
    fuse_buf request = {};
    PowerWent went = PowerWent::Unmounted;
    while (!fuse_session_exited(session)) {
        if (poll(watched, powerLine < 0 ? 1 : 2, -1) < 0) {
            if (errno == EINTR) continue;  // a signal that ends the session is seen above
            went = PowerWent::WithAFailure;
            break;
        }
        if (watched[1].revents != 0) {  // whatever comes down the line
            went = PowerWent::OnTheLine;
            break;
        }
        const int received = fuse_session_receive_buf(session, &request);
        if (received == -EINTR || received == -EAGAIN) continue;
        if (received < 0) went = PowerWent::WithAFailure;
        if (received <= 0) break;  // 0: the kernel ended the volume
        fuse_session_process_buf(session, &request);
    }
    std::free(request.mem);
    return went;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: power_cut_fs LIVE MOUNTPOINT [--fail-flush=TEXT]\n");
        return 2;
    }
    int powerLine = -1;
    for (int at = 3; at < argc; ++at) {
        const std::string option = argv[at];
        if (option.starts_with("--fail-flush=")) volume.failFlush = option.substr(std::strlen("--fail-flush="));
        if (option.starts_with("--power-line=")) powerLine = std::atoi(option.c_str() + std::strlen("--power-line="));
    }
    umask(0);  // the modes the kernel hands over are already the caller's
    volume.livePath = argv[1];
    volume.live = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat rootStatus;
    if (volume.live < 0 || fstat(volume.live, &rootStatus) != 0) {
        std::perror("power_cut_fs: the live folder");
        return 1;
    }
    volume.root = NodeOf(rootStatus.st_ino);
    RecordFolder(volume.live, rootStatus, true);

    fuse_operations operations = {};
    operations.init = Init;
    operations.getattr = GetAttributes;
    operations.readlink = ReadLink;
    operations.mkdir = MakeFolder;
    operations.unlink = Unlink;
    operations.rmdir = RemoveFolder;
    operations.symlink = MakeLink;
    operations.rename = Rename;
    operations.link = HardLink;
    operations.chmod = ChangeMode;
    operations.chown = ChangeOwner;
    operations.truncate = Truncate;
    operations.utimens = SetTimes;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.statfs = VolumeStatus;
    operations.release = Release;
    operations.fsync = Fsync;
    operations.opendir = OpenFolder;
    operations.readdir = ReadFolder;
    operations.releasedir = ReleaseFolder;
    operations.fsyncdir = FsyncFolder;
    char* options[] = {argv[0], const_cast<char*>("-o"),
                       const_cast<char*>("default_permissions,allow_other,fsname=powercut,subtype=powercut")};
    fuse_args arguments = FUSE_ARGS_INIT(3, options);
    fuse* server = fuse_new(&arguments, &operations, sizeof operations, nullptr);
    if (server == nullptr) return 1;
    if (fuse_mount(server, argv[2]) != 0) {
        fuse_destroy(server);
        return 1;
    }
    fuse_session* session = fuse_get_session(server);
    const PowerWent went =
        fuse_set_signal_handlers(session) == 0 ? Serve(session, powerLine) : PowerWent::WithAFailure;
    fuse_remove_signal_handlers(session);
    // Where the line said so, the test has unmounted the volume, and the path may already
    // be something else's; otherwise what is still mounted is unmounted.
    if (went != PowerWent::OnTheLine) fuse_unmount(server);
    fuse_destroy(server);  // closes the connection: nothing reaches the volume any more
    if (went == PowerWent::WithAFailure) return 1;
    CutThePower();
    return 0;
}
