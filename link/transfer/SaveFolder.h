#pragma once

#include "link/transfer/SavePlan.h"
#include "link/transfer/UniqueFd.h"

#include <optional>
#include <string>
#include <utility>

// The save folder, opened once and held. Every name below it is reached one
// folder at a time from it, never following a symbolic link, so that
// nothing put into the folder meanwhile can lead a write out of it.
class SaveFolderHandle {
public:
    // Opens folder, making it and the folders above it when missing; errno
    // on failure.
    static std::optional<SaveFolderHandle> Open(const std::string &folder, int &error);
    // Opens folder only when it is there.
    static std::optional<SaveFolderHandle> OpenExisting(const std::string &folder);

    // Makes the folder relative (its parent first, as the plan lists them);
    // one that is there already as a folder is kept. errno on failure.
    int MakeFolder(const std::string &relative) const;
    // Whether relative is there (as anything), without following a link at its end.
    bool Holds(const std::string &relative) const;
    // The folder holding relative, opened; its name in leaf. Invalid, with
    // errno in error, when a folder on the way is missing or is no folder.
    UniqueFd OpenParentOf(const std::string &relative, std::string &leaf, int &error) const;

    int fd() const { return m_fd.get(); }

private:
    explicit SaveFolderHandle(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// Removes the partial files plan's entries left, as a cancel does while no
// transfer runs; a save folder that is not there is left so.
void DiscardPartials(const SavePlan &plan);
