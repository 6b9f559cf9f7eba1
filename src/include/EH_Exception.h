// The library's exception: a message with the source file, function and line
// where it was raised, and an optional error code.
#ifndef EH_EXCEPTION_H
#define EH_EXCEPTION_H

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

class EH_Exception : public std::exception
{
public:
    EH_Exception(const std::string &error_msg, const std::string &file_name, uint32_t line_no,
                 const std::string &function_name, int error_code = 0);
    virtual ~EH_Exception() noexcept;

    // The message, as GetErrorMsg().
    virtual const char *what() const noexcept;
    // One line: "Exception[: message] (function(),file:line)".
    virtual void dump(std::ostream &arOstream) const;

    const std::string &GetErrorMsg() const { return m_strErrorMsg; }
    const std::string &GetFileName() const { return m_strFileName; }
    const std::string &GetFunctionName() const { return m_strFunctionName; }
    uint32_t GetLineNo() const { return m_uiLineNo; }
    int GetErrorCode() const { return m_nErrorCode; }

private:
    std::string m_strErrorMsg;
    std::string m_strFileName;
    std::string m_strFunctionName;
    uint32_t m_uiLineNo;
    int m_nErrorCode;
};

std::ostream &operator<<(std::ostream &os, const EH_Exception &e);

// Raised at the place of use; EH_EXCEPTION_ERR takes the code from a variable
// named `err` in scope there.
#define EH_EXCEPTION(msg) EH_Exception((msg), __FILE__, __LINE__, __FUNCTION__, 0)
#define EH_EXCEPTION_ERR(msg) EH_Exception((msg), __FILE__, __LINE__, __FUNCTION__, (err))

#endif
