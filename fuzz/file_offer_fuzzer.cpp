// An offer from another copy: any bytes as the payload of an offer frame.
// What parses is the one form its encoding gives back; what is planned
// stays inside the save folder with unique names, and is made there for
// real without a single file or folder landing anywhere else.

#include "fuzz/FuzzSupport.h"
#include "link/transfer/FileOffer.h"
#include "link/transfer/ReceivedFiles.h"
#include "link/transfer/SavePlan.h"

#include <set>

namespace {

const ScratchFolder scratch;
// Making the plan on disk is slow; small offers are made, all are planned.
constexpr std::size_t MaxEntriesMade = 64;

bool HasControlByte(std::string_view text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

bool IsContained(std::string_view relative)
{
    if (relative.empty() || relative.starts_with('/'))
        return false;
    for (const std::string_view name : SplitAt(relative, "/")) {
        if (name.empty() || name == "." || name == "..")
            return false;
    }
    return true;
}

std::string_view ParentOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

void CheckPlan(const FileOffer &offer, const PlanResult &result)
{
    if (result.refusal != PlanRefusal::None) {
        Require(!result.line.empty() && !HasControlByte(result.line), "a refusal has a line fit to show");
        Require(result.plan.targets.empty(), "a refused offer has no plan");
        return;
    }
    Require(result.plan.targets.size() == offer.entries.size(), "every entry has its place");
    std::set<std::string> names;
    for (std::size_t i = 0; i < offer.entries.size(); ++i) {
        const std::string &target = result.plan.targets[i];
        const std::string &partial = result.plan.partials[i];
        Require(IsContained(target) && IsStrictUtf8(target) && !HasControlByte(target), "a target stays in the save folder");
        Require(names.insert(target).second, "targets are unique");
        if (offer.entries[i].kind != EntryKind::File) {
            Require(partial.empty(), "only files have partials");
            continue;
        }
        Require(IsContained(partial) && ParentOf(partial) == ParentOf(target), "a partial lies beside its file");
        Require(names.insert(partial).second, "partials are unique and no entry's name");
    }
}

// Makes the plan under the scratch folder; afterwards it holds exactly the
// planned names besides what was there.
void MakePlan(const FileOffer &offer, const SavePlan &plan, std::set<std::string> expected)
{
    int error = 0;
    const std::optional<SaveFolderHandle> folder = SaveFolderHandle::Open(plan.folder, error);
    Require(folder.has_value(), "the save folder opens");
    for (std::size_t i = 0; i < offer.entries.size(); ++i) {
        if (offer.entries[i].kind == EntryKind::Folder) {
            Require(folder->MakeFolder(plan.targets[i]) == 0, "a planned folder is made");
        } else {
            std::optional<PartialFile> file =
                PartialFile::Open(*folder, plan.targets[i], plan.partials[i], 0, error);
            Require(file.has_value() && file->Finish() == 0, "a planned file is made");
        }
        expected.insert(plan.targets[i]);
    }
    std::set<std::string> made;
    const std::filesystem::path root = plan.folder;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        made.insert(entry.path().lexically_relative(root).string());
    Require(made == expected, "the folder holds what was planned and nothing else");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = AsText(data, size);
    const OfferParse parsed = ParseOffer(bytes);
    if (parsed.error != OfferError::None) {
        Require(parsed.offer.entries.empty(), "a refused offer has no entries");
        Require(!DescribeOfferError(parsed.error).empty(), "a refused offer has a line");
        return 0;
    }
    Require(EncodeOffer(parsed.offer) == bytes, "an offer has one form");
    scratch.Empty();
    const std::string folder = scratch.File("收到");
    // The first entry's top-level name is taken, so that names get their numbers.
    std::set<std::string> existing;
    if (!parsed.offer.entries.empty()) {
        const std::string top(SplitAt(parsed.offer.entries.front().path, "/").front());
        if (JudgeOfferedPath(top) == PlanRefusal::None) {
            std::filesystem::create_directories(folder);
            WriteBytes(folder + "/" + top, "taken");
            existing.insert(top);
        }
    }
    const PlanResult result = PlanSave(parsed.offer, folder);
    CheckPlan(parsed.offer, result);
    if (result.refusal == PlanRefusal::None && parsed.offer.entries.size() <= MaxEntriesMade)
        MakePlan(parsed.offer, result.plan, existing);
    return 0;
}
