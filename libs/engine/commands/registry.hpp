/*
 * Declares the functions that fill the command catalogue, one per command family plus
 * registerAllCommands. Each takes the same vector of CommandSpec rows by reference, so every
 * family can append to one shared catalogue.
 */
#pragma once
// Internal: command families register their catalogue rows here.

#include <vector>

#include "tintwerk/engine/command.hpp"

namespace tintwerk::engine {

void registerAllCommands(std::vector<CommandSpec>& out);

void registerDocumentCommands(std::vector<CommandSpec>& out);
void registerLayerCommands(std::vector<CommandSpec>& out);
void registerEditCommands(std::vector<CommandSpec>& out);
void registerHistoryCommands(std::vector<CommandSpec>& out);
void registerSessionCommands(std::vector<CommandSpec>& out);
void registerMergeCommands(std::vector<CommandSpec>& out);
void registerFileCommands(std::vector<CommandSpec>& out);
void registerPaintCommands(std::vector<CommandSpec>& out);
// Appends the Select menu and selection-tool rows with push_back, so rows already in the vector
// stay where they are.
void registerSelectCommands(std::vector<CommandSpec>& out);
void registerChannelCommands(std::vector<CommandSpec>& out);
void registerClipboardCommands(std::vector<CommandSpec>& out);
void registerAdjustCommands(std::vector<CommandSpec>& out);
void registerTransferCommands(std::vector<CommandSpec>& out);
void registerColorCommands(std::vector<CommandSpec>& out);
void registerFilterCommands(std::vector<CommandSpec>& out);
void registerEffectsCommands(std::vector<CommandSpec>& out);
void registerPathCommands(std::vector<CommandSpec>& out);
void registerTransformCommands(std::vector<CommandSpec>& out);
void registerGuideCommands(std::vector<CommandSpec>& out);

}  // namespace tintwerk::engine
