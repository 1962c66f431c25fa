tell application "<APP>"
    try
        tell current document
            set targetRecipe to recipe "<RECIPE>"
            set newPath to POSIX file "<FOLDER>" as alias
            tell targetRecipe
                set root folder location to newPath
                set root folder type to custom location
            end tell
            return "UPDATED"
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell