<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:svrl="http://purl.oclc.org/dsdl/svrl" xmlns:c="urn:c" xmlns:xs="http://www.w3.org/2001/XMLSchema">
<xsl:template match="/"><svrl:schematron-output><xsl:apply-templates select="/" mode="M1"/></svrl:schematron-output></xsl:template>
<xsl:template match="c:line" priority="1000" mode="M1">
<xsl:choose><xsl:when test="c:amt castable as xs:decimal"/><xsl:otherwise><svrl:failed-assert test="c:amt" location="{name()}"><svrl:text>bad</svrl:text></svrl:failed-assert></xsl:otherwise></xsl:choose>
<xsl:apply-templates select="@*|*" mode="M1"/></xsl:template>
<xsl:template match="text()" priority="-1" mode="M1"/>
<xsl:template match="@*|node()" priority="-2" mode="M1"><xsl:apply-templates select="@*|*" mode="M1"/></xsl:template>
</xsl:stylesheet>
