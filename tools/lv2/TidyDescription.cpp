// Tidies the dsp.ttl that JUCE writes into an LV2 bundle, in place.
//
// Scale points: JUCE 7 writes a choice's points as 0, 1/3, 2/3, 1 while the
// parameter runs 0 .. 3 in plain values, so an LV2 host would show "Beat" where
// the plug-in plays "Note". They are rewritten in the parameter's own units;
// JUCE 8 writes them so already, and such a file is left as it is. Only
// choices and switches are touched: blocks whose points are one per whole step
// from the minimum to the maximum.
//
// The maintainer: with no company web site or e-mail, JUCE writes empty links
// (<>), which a host reads as the description file itself; they are left out.
//
// Usage: lumo_lv2_tidy DSP.ttl

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool valueAfter (const std::string& line, const char* key, double& value)
{
    const auto at = line.find (key);
    if (at == std::string::npos)
        return false;
    std::istringstream in (line.substr (at + std::string (key).size()));
    return static_cast<bool> (in >> value);
}

void fixBlock (std::vector<std::string>& block)
{
    double minimum = 0.0, maximum = 0.0;
    bool haveMinimum = false, haveMaximum = false;
    std::vector<std::size_t> points;

    for (std::size_t i = 0; i < block.size(); ++i)
    {
        double v = 0.0;
        if (valueAfter (block[i], "lv2:minimum ", v)) { minimum = v; haveMinimum = true; }
        if (valueAfter (block[i], "lv2:maximum ", v)) { maximum = v; haveMaximum = true; }
        if (block[i].find ("rdf:value ") != std::string::npos)
            points.push_back (i);
    }

    if (! haveMinimum || ! haveMaximum || points.size() < 2 || std::floor (minimum) != minimum
        || maximum - minimum != (double) (points.size() - 1))
        return;

    for (std::size_t k = 0; k < points.size(); ++k)
    {
        auto& line = block[points[k]];
        const auto at = line.find ("rdf:value ");
        line = line.substr (0, at) + "rdf:value " + std::to_string ((long long) minimum + (long long) k) + " ;";
    }
}
bool isEmptyLink (const std::string& line)
{
    const auto text = line.substr (line.find_first_not_of ("\t ") == std::string::npos ? line.size()
                                                                                        : line.find_first_not_of ("\t "));
    return text == "foaf:homepage <> ;" || text == "foaf:mbox <> ;";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: lumo_lv2_tidy DSP.ttl\n");
        return 2;
    }

    std::ifstream in (argv[1]);
    if (! in)
    {
        std::fprintf (stderr, "lumo_lv2_tidy: cannot read %s\n", argv[1]);
        return 1;
    }

    std::vector<std::string> lines, block;
    std::string line;
    const auto flush = [&]
    {
        fixBlock (block);
        lines.insert (lines.end(), block.begin(), block.end());
        block.clear();
    };

    while (std::getline (in, line))
    {
        if (isEmptyLink (line))
            continue;

        if (line.empty())
        {
            flush();
            lines.push_back (line);
        }
        else
            block.push_back (line);
    }
    flush();
    in.close();

    std::ofstream out (argv[1], std::ios::trunc);
    for (const auto& l : lines)
        out << l << '\n';
    return out ? 0 : 1;
}
