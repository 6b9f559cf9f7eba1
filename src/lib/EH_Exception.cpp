/*
 * Carries an error text together with its code and the place it was raised, and prints them on one
 * line for logs.
 */
#include "EH_Exception.h"

EH_Exception::EH_Exception(const std::string &error_msg, const std::string &file_name, uint32_t line_no,
                           const std::string &function_name, int error_code)
    : m_strErrorMsg(error_msg), m_strFileName(file_name), m_strFunctionName(function_name), m_uiLineNo(line_no),
      m_nErrorCode(error_code)
{
}

EH_Exception::~EH_Exception() noexcept {}

const char *EH_Exception::what() const noexcept
{
    return m_strErrorMsg.c_str();
}

void EH_Exception::dump(std::ostream &arOstream) const
{
    arOstream << "Exception";
    if (!m_strErrorMsg.empty())
        arOstream << ": " << what();
    arOstream << " (" << m_strFunctionName << "()," << m_strFileName << ":" << m_uiLineNo << ")" << std::endl;
}

std::ostream &operator<<(std::ostream &os, const EH_Exception &e)
{
    e.dump(os);
    return os;
}
