#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quillon
{
// The control of type Control named `name` anywhere under `root`, found as a
// user finds it, by its label; nullptr when there is none. The window's
// controls stand on a surface inside the editor, so this looks at every level.
template <typename Control>
Control* findControlNamed (juce::Component& root, const juce::String& name)
{
    for (auto* child : root.getChildren())
    {
        if (child->getName() == name)
            if (auto* found = dynamic_cast<Control*> (child))
                return found;
        if (auto* found = findControlNamed<Control> (*child, name))
            return found;
    }
    return nullptr;
}
} // namespace Quillon
