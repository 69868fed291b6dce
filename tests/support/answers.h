// What a tree answers for a set of keys, to hold against a model.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "btree/btree.h"

typedef std::map<std::string, std::string> Model;  // key -> data; "" for missing

// Every key of keys as t has it: its data, or "" when find gives nothing
// (so a model must store no empty data).
Model answers(bTree& t, const std::vector<std::string>& keys);
