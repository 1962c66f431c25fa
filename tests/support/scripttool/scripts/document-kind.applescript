tell application "<APP>"
    try
        tell current document
            set docKind to kind
            return docKind as text
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell