#pragma once
// A directory only this user may enter (0700 where modes exist), holding
// files only this user may read (0600); everything written through it is
// removed with it.
#include <string>
#include <vector>

namespace zemrix {

class PrivateDirectory {
 public:
  // A new directory PREFIX-XXXXXX under `parent`; Path() is empty when it
  // could not be made.
  PrivateDirectory(const std::string& parent, const std::string& prefix);
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::string& Path() const { return m_strPath; }

  // Creates the file `name` in the directory (it must not exist yet) holding
  // `content`. Its path, or empty when it cannot be written.
  std::string WriteFile(const std::string& name, const std::string& content);

  // Removes the files written and the directory; also done on destruction.
  void Remove();

 private:
  std::string m_strPath;
  std::vector<std::string> m_files;
};

}  // namespace zemrix
