/*
 * Wraps the texts in a one-key dict for write_dict and takes them back out of what read_dict
 * returns.
 */
#include "persist/corpus_file.hpp"

#include "values/conversions.hpp"
#include "persist/container.hpp"

namespace tallyrank::persist {

void save_corpus(const py::handle& path, const std::vector<std::string>& corpus) {
    py::list texts = values::new_list(corpus.size());
    for (std::size_t i = 0; i < corpus.size(); ++i) texts[i] = py::str(corpus[i]);
    py::dict content;
    content["corpus"] = texts;
    write_dict(path, content);
}

py::list load_corpus(const py::handle& path) {
    py::dict content = read_dict(path);
    // A dict without this key raises KeyError here, as the lookup becomes an object.
    py::object corpus = content["corpus"];
    return py::list(corpus);
}

}  // namespace tallyrank::persist
