#pragma once

#include <string>

#include "ApplicationSupport/dataset/ClientDataSet.h"

namespace mirun {

// The dataset text form the database gateway exchanges: the dataset written as a component in
// form text, "object TClientDataSet" (with its name when it has one), "Active = True" when it
// is open, whose binary property "Data" holds the packet's length as a 4-byte number followed
// by the data packet. A closed dataset has no "Data". The text is ASCII.
std::string ClientDataSetToText(TClientDataSet& DataSet);

// Reads the text form into DataSet, replacing its name, structure, rows and changes. The text
// is read into a dataset of its own first: a text that is not the form of a client dataset,
// or whose packet does not load, leaves DataSet as it was and logs the reason as an error.
// The packet is taken from "Data" or from "PersistDataPacket.Data". Never raises.
void TextToClientDataSet(const std::string& Text, TClientDataSet& DataSet);

}  // namespace mirun
